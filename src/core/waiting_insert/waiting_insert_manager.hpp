#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/context_capture_service/context_capture_service.hpp"
#include "core/domain_models/focus_snapshot.hpp"
#include "core/waiting_insert/waiting_insert_payload.hpp"

namespace talvoro::core {

// Lets the result card replace the selection a help-me-do answer was made from, for 90 s, and only
// for the same task, trace and selection.
struct ReplaceSelectionGuard {
  std::string task_id{};
  std::string trace_id{};
  FocusSnapshot focus{};
  SelectionFingerprint fingerprint{};
  std::chrono::steady_clock::time_point created_at{};

  bool operator==(const ReplaceSelectionGuard&) const = default;
};

// Why a replace-selection request finds nothing to replace, in the order the checks run.
enum class ReplacePendingError : std::uint8_t {
  NoPending = 0,
  NoGuard = 1,
  TaskMismatch = 2,
  TraceMismatch = 3,
  Expired = 4,  // payload older than 300 s or guard older than 90 s (exactly those still pass)
};

struct PendingReplace {
  const WaitingInsertPayload* payload = nullptr;
  const ReplaceSelectionGuard* guard = nullptr;
};

// Holds at most one text that could not be inserted, and at most one replace guard (only together with
// a text). Owned by the runtime.
class WaitingInsertManager {
 public:
  virtual ~WaitingInsertManager() = default;

  // Stores the payload, dropping any earlier payload and guard.
  virtual void replace(WaitingInsertPayload payload) = 0;
  virtual void replace_with_selection_guard(WaitingInsertPayload payload, ReplaceSelectionGuard guard) = 0;

  // A payload at most 300 s old whose application (ignoring ASCII case) and, when it has one, title core
  // match the current focus.
  virtual bool can_resume(const FocusSnapshot& current) const = 0;

  // The trace of the stored payload while it is at most 300 s old; none without a fresh payload.
  virtual std::optional<std::string> fresh_trace_id() const = 0;

  // The stored payload and guard, valid until the next change of the manager.
  virtual std::expected<PendingReplace, ReplacePendingError> pending_for_replace(std::string_view task_id) const = 0;

  virtual std::optional<WaitingInsertPayload> take_payload() = 0;
  virtual void clear_guard() = 0;
};

}  // namespace talvoro::core
