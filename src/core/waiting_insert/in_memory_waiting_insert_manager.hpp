/*
 * A waiting-insert manager that keeps its state in memory, as a payload slot and a guard slot that
 * are set and emptied by its own methods, with an injected clock deciding what is still fresh.
 */
#pragma once

#include <chrono>
#include <optional>

#include "common/clock.hpp"
#include "core/waiting_insert/waiting_insert_manager.hpp"

namespace talvoro::core {

// The waiting insert as two optional slots. No lock: only the runtime's command loop touches it.
class InMemoryWaitingInsertManager final : public WaitingInsertManager {
 public:
  static constexpr std::chrono::seconds kPendingMaxAge = kWaitingInsertMaxAge;
  // Shorter than the payload's limit, so replacing a selection lapses first while the text can
  // still be resumed.
  static constexpr std::chrono::seconds kGuardMaxAge{90};

  // The clock is held by reference and must outlive the manager.
  explicit InMemoryWaitingInsertManager(const common::Clock& clock = common::system_clock()) : clock_(clock) {}

  void replace(WaitingInsertPayload payload) override;
  void replace_with_selection_guard(WaitingInsertPayload payload, ReplaceSelectionGuard guard) override;
  bool can_resume(const FocusSnapshot& current) const override;
  std::optional<std::string> fresh_trace_id() const override;
  std::expected<PendingReplace, ReplacePendingError> pending_for_replace(std::string_view task_id) const override;
  std::optional<WaitingInsertPayload> take_payload() override;
  void clear_guard() override;

 private:
  bool older_than(std::chrono::steady_clock::time_point created_at, std::chrono::seconds limit) const;

  const common::Clock& clock_;
  std::optional<WaitingInsertPayload> payload_{};
  // Filled only while `payload_` is; every method that empties or replaces the payload also resets
  // or replaces this.
  std::optional<ReplaceSelectionGuard> guard_{};
};

}  // namespace talvoro::core
