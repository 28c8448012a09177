#pragma once

#include <filesystem>
#include <optional>

#include "common/private_files.hpp"

namespace talvoro::core {

// "<app data folder>/<storage namespace>/telemetry", with "." in place of a data folder the system
// does not report: the telemetry folder sits beside "app.db". Both of its names are the program's own.
common::PrivateFolder telemetry_log_dir_in(const std::optional<std::filesystem::path>& app_data_dir);

}  // namespace talvoro::core
