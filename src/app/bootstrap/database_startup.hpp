#pragma once

// Opening the database at start-up: create and open it, run the base schema, apply the migrations,
// each only when the one before succeeded. Any failure is logged with its step and the run goes on
// without a database (degraded mode) until the process ends.

#include <filesystem>
#include <memory>
#include <optional>

#include "adapters/config_loader/runtime_config_paths.hpp"
#include "adapters/storage/database_manager.hpp"

namespace talvoro::app::bootstrap {

// The ready database, or null in degraded mode.
std::shared_ptr<adapters::storage::DatabaseManager> open_database_or_degrade(
    const std::optional<std::filesystem::path>& user_data_dir, const adapters::RuntimeConfigPaths& config_paths,
    const adapters::storage::DatabaseOpenOptions& options = {});

}  // namespace talvoro::app::bootstrap
