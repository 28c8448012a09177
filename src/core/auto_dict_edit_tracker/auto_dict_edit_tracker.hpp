#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "core/domain_models/focus_snapshot.hpp"

namespace talvoro::core {

// One remembered insertion into an input field.
struct InjectionRecord {
  std::string trace_id{};
  FocusSnapshot focus{};
  std::string inserted_text{};  // as given, not trimmed
  std::optional<std::string> cursor_before{};
  std::optional<std::string> cursor_after{};
  std::chrono::steady_clock::time_point injected_at{};
  bool edited = false;

  bool operator==(const InjectionRecord&) const = default;
};

// Remembers, per input field, the last insertions and whether the user edited them, plus a short-lived
// copy of the field's text, so that a correction followed by a send can be learned. A field is the
// application identity (trimmed, lower-cased) and the core of the window title. Lives on the runtime's
// task only; in memory.
class AutoDictEditTracker {
 public:
  explicit AutoDictEditTracker(const common::Clock& clock = common::system_clock());

  // Keeps the insertion at the front of its field's list (at most five per field), unless the window is
  // sensitive or the text is blank or over 1000 characters.
  void record_injection(std::string trace_id, FocusSnapshot focus, std::string inserted_text,
                        std::optional<std::string> cursor_before, std::optional<std::string> cursor_after);

  // Marks the field's insertions of the last 300 s as edited.
  void mark_edited(const FocusSnapshot& focus);

  // Replaces the field's text snapshot.
  void cache_snapshot(const FocusSnapshot& focus, std::string text);

  // The field's snapshot while it is at most 3 s old.
  std::optional<std::string> get_cached_snapshot(const FocusSnapshot& focus) const;

  // Hands out, newest first, the field's edited insertions of the last 300 s, each only once.
  std::vector<InjectionRecord> take_edited_candidates(const FocusSnapshot& focus);

 private:
  using FieldKey = std::pair<std::string, std::string>;  // application, title core
  struct Snapshot {
    std::string text;
    std::chrono::steady_clock::time_point captured_at;
  };

  static FieldKey field_of(const FocusSnapshot& focus);

  const common::Clock& clock_;
  std::map<FieldKey, std::deque<InjectionRecord>> records_;
  std::map<FieldKey, Snapshot> snapshots_;
};

}  // namespace talvoro::core
