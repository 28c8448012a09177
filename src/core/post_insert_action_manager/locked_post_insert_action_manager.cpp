/*
 * Holds the last insert as one optional snapshot. Arming replaces it, marks and clearing empty it
 * under the exclusive lock, and the queries read it under the shared lock. No timer runs: each
 * query works out the age itself through `live_locked`.
 */
#include "core/post_insert_action_manager/locked_post_insert_action_manager.hpp"

#include <mutex>

#include "common/graphemes.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/injector/focus_rules.hpp"

namespace talvoro::core {

void LockedPostInsertActionManager::arm_insert(std::string trace_id, std::string text, FocusSnapshot focus) {
  const std::uint64_t char_count = common::utf8::char_count(text);
  const std::uint64_t backspace_count = common::graphemes::cluster_count(text);
  // Copied because the snapshot takes the original by move, while the log line is written after
  // the lock is released. Both counts are likewise taken before `text` is moved.
  const std::string logged_trace = trace_id;
  {
    std::unique_lock lock(mutex_);
    snapshot_ = PostInsertSnapshot{std::move(trace_id), std::move(text), char_count, backspace_count,
                                   std::move(focus), clock_.steady_now()};
  }
  common::log::write("[post_insert] 动作窗口已开启: {} 字符, 5 秒内可发送/撤销 (trace={})", char_count, logged_trace);
}

// The caller must already hold `mutex_`, shared or exclusive, since this reads `snapshot_` without
// locking.
bool LockedPostInsertActionManager::live_locked() const {
  if (!snapshot_) {
    return false;
  }
  const auto age = clock_.steady_now() - snapshot_->armed_at;
  // The cast truncates: an age of 4.9 s becomes 4 and is live, 5.0 s is not.
  return std::chrono::duration_cast<std::chrono::seconds>(age) < kWindow;
}

std::optional<PostInsertSnapshot> LockedPostInsertActionManager::peek_snapshot() const {
  std::shared_lock lock(mutex_);
  return live_locked() ? snapshot_ : std::nullopt;
}

std::optional<std::uint64_t> LockedPostInsertActionManager::undo_char_count() const {
  std::shared_lock lock(mutex_);
  if (!live_locked()) {
    return std::nullopt;
  }
  return snapshot_->backspace_count;
}

bool LockedPostInsertActionManager::can_undo(const FocusSnapshot& current) const {
  std::shared_lock lock(mutex_);
  return live_locked() && focus_matches_target(current, snapshot_->focus);
}

void LockedPostInsertActionManager::mark_locked_and_clear(std::string_view action) {
  std::unique_lock lock(mutex_);
  // The age is not checked, so an action that ends after the window still gets its log line.
  if (snapshot_) {
    common::log::write("[post_insert] {}完成: {} 字符 (trace={})", action, snapshot_->char_count, snapshot_->trace_id);
  }
  snapshot_.reset();
}

void LockedPostInsertActionManager::mark_undone() { mark_locked_and_clear("撤销"); }
void LockedPostInsertActionManager::mark_sent() { mark_locked_and_clear("发送"); }

void LockedPostInsertActionManager::clear() {
  std::unique_lock lock(mutex_);
  snapshot_.reset();
}

}  // namespace talvoro::core
