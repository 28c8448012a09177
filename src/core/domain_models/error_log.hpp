#pragma once

#include <optional>
#include <string>

#include "common/json.hpp"

namespace talvoro::core {

// One line of the error log. A failure outside any task has neither trace nor task id.
struct ErrorLog {
  std::optional<std::string> trace_id{};
  std::optional<std::string> task_id{};
  std::string error_code{};
  std::string stage{};  // the runtime writes "runtime"
  std::string message{};

  bool operator==(const ErrorLog&) const = default;
};

// {trace_id, task_id, error_code, stage, message}; absent ids are null.
common::json::Json to_json(const ErrorLog& log);

}  // namespace talvoro::core
