#pragma once

// The runtime's writes to the read model, one change per visible step of a task.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/read_model/app_read_model.hpp"

namespace talvoro::app {

namespace read_model_change {
struct ToIdle {};
struct ToRecording {
  std::string trace_id{};
};
struct ToTranscribing {};
struct ToOrganizing {};
struct ToInjecting {};
struct PendingInsertSet {
  std::uint64_t chars = 0;
};
struct PendingInsertCleared {};
struct PendingInsertClearedIdle {};
struct IdleWithError {
  std::string code{};
  std::string message{};
};
struct Failed {
  std::string code{};
  std::string message{};
};
// A task was archived: its end state and what the pages show of the last task.
struct Archived {
  std::string state{};  // "idle" or "waiting_insert"
  std::string trace_id{};
  std::string result{};
  std::string press_type{};
  std::optional<std::uint64_t> duration_ms{};
};
}  // namespace read_model_change

using ReadModelChange =
    std::variant<read_model_change::ToIdle, read_model_change::ToRecording, read_model_change::ToTranscribing,
                 read_model_change::ToOrganizing, read_model_change::ToInjecting, read_model_change::PendingInsertSet,
                 read_model_change::PendingInsertCleared, read_model_change::PendingInsertClearedIdle,
                 read_model_change::IdleWithError, read_model_change::Failed, read_model_change::Archived>;

// Writes the fields of `change` and nothing else.
void apply_change(AppReadModel& model, const ReadModelChange& change);

// Under the write lock; a poisoned lock skips the change silently.
void update_read_model(const SharedReadModel& read_model, const ReadModelChange& change);

}  // namespace talvoro::app
