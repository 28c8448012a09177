#pragma once

#include <chrono>
#include <optional>
#include <shared_mutex>

#include "common/clock.hpp"
#include "core/post_insert_action_manager/post_insert_action_manager.hpp"

namespace talvoro::core {

// The post-insert window behind a reader-writer lock, held only for a copy, a replacement, a mark's
// log line or the focus comparison.
class LockedPostInsertActionManager final : public PostInsertActionManager {
 public:
  static constexpr std::chrono::seconds kWindow{5};

  explicit LockedPostInsertActionManager(const common::Clock& clock = common::system_clock()) : clock_(clock) {}

  void arm_insert(std::string trace_id, std::string text, FocusSnapshot focus) override;
  std::optional<PostInsertSnapshot> peek_snapshot() const override;
  std::optional<std::uint64_t> undo_char_count() const override;
  bool can_undo(const FocusSnapshot& current) const override;
  void mark_undone() override;
  void mark_sent() override;
  void clear() override;

 private:
  // Live while its age in whole seconds is below 5; an expired snapshot stays until it is replaced or
  // cleared, and is never returned.
  bool live_locked() const;
  void mark_locked_and_clear(std::string_view action);

  const common::Clock& clock_;
  mutable std::shared_mutex mutex_;
  std::optional<PostInsertSnapshot> snapshot_{};
};

}  // namespace talvoro::core
