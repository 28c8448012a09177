#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/domain_models/focus_snapshot.hpp"

namespace talvoro::core {

// The insert that send and undo act on during the 5 s after it.
struct PostInsertSnapshot {
  std::string trace_id{};
  std::string text{};
  std::uint64_t char_count = 0;       // characters (scalar values), as logged and reported
  std::uint64_t backspace_count = 0;  // grapheme clusters: one Backspace deletes one, so undo posts this many
  FocusSnapshot focus{};
  std::chrono::steady_clock::time_point armed_at{};

  bool operator==(const PostInsertSnapshot&) const = default;
};

// The send-or-undo window after an insert. Shared by the runtime and the page services.
class PostInsertActionManager {
 public:
  virtual ~PostInsertActionManager() = default;

  virtual void arm_insert(std::string trace_id, std::string text, FocusSnapshot focus) = 0;

  // While the window is open.
  virtual std::optional<PostInsertSnapshot> peek_snapshot() const = 0;
  // How many Backspaces undo posts: the insert's `backspace_count` (its grapheme clusters, which can be
  // fewer than its characters), so that undo never deletes text the user had before the insert.
  virtual std::optional<std::uint64_t> undo_char_count() const = 0;

  // While the window is open and the current focus is still the insert's target.
  virtual bool can_undo(const FocusSnapshot& current) const = 0;

  // Log the action with the character count and trace id, and close the window.
  virtual void mark_undone() = 0;
  virtual void mark_sent() = 0;

  virtual void clear() = 0;
};

}  // namespace talvoro::core
