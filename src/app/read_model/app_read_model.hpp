#pragma once

// The snapshot of the dictation runtime that the pages query: current state, the last task, the waiting
// insert, the last error and the version. One instance per process, behind one reader-writer lock;
// the runtime is its only writer, the page commands read it.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "app/context/app_identity.hpp"
#include "common/guarded.hpp"
#include "common/json.hpp"

namespace talvoro::app {

// The application's version as the pages show it: the one the generated context declares.
inline constexpr std::string_view kAppVersion = context::kVersion;

struct AppReadModel {
  std::string current_state{};  // "idle", "recording", "transcribing", "organizing", "injecting", "waiting_insert"
  std::optional<std::string> last_task_trace_id{};
  std::optional<std::string> last_task_result{};
  std::optional<std::string> last_task_press_type{};
  std::optional<std::uint64_t> last_task_duration_ms{};
  bool has_pending_insert = false;
  std::optional<std::uint64_t> pending_insert_text_chars{}; // none whenever nothing is pending
  std::optional<std::string> last_error{};                   // "{code}: {message}"
  std::string version{};

  static AppReadModel initial();
  bool operator==(const AppReadModel&) const = default;
};

// The nine keys in declaration order, absent values as null.
common::json::Json to_json(const AppReadModel& model);

using SharedReadModel = std::shared_ptr<common::Guarded<AppReadModel, std::shared_mutex>>;

SharedReadModel make_shared_read_model();

}  // namespace talvoro::app
