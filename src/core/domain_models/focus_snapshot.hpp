#pragma once

#include <string>

#include "common/json.hpp"

namespace talvoro::core {

// The application that had the focus when recording started; compared again before every injection.
struct FocusSnapshot {
  std::string app_name = "unknown";
  std::string app_executable = "unknown";  // the bundle identifier on macOS
  std::string window_title;                // left empty on macOS

  static FocusSnapshot default_snapshot() { return FocusSnapshot{}; }

  bool operator==(const FocusSnapshot&) const = default;
};

// {app_name, app_executable, window_title}, all three always present; also the history's stored form.
common::json::Json to_json(const FocusSnapshot& snapshot);

}  // namespace talvoro::core
