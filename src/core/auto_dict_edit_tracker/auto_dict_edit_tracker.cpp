/*
 * Keeps recent insertions and text snapshots in two maps that share one key per input field. An
 * insertion enters through record_injection as unedited, mark_edited flags it, and
 * take_edited_candidates moves it out, so the three must be called in that order for a candidate
 * to appear. Snapshots follow their own path and expire independently. Ages are measured on the
 * injected clock's steady time, so changes to the wall clock don't matter.
 */
#include "core/auto_dict_edit_tracker/auto_dict_edit_tracker.hpp"

#include <cstddef>

#include "common/log.hpp"
#include "common/unicode_case.hpp"
#include "common/utf8.hpp"
#include "core/inject_context_cache/sensitive_window.hpp"
#include "core/title_match/title_match.hpp"

namespace talvoro::core {
namespace {

constexpr std::size_t kMaxRecordsPerField = 5;
constexpr std::size_t kMaxInsertedChars = 1000;
constexpr std::chrono::seconds kEditWindow{300};
constexpr std::chrono::seconds kSnapshotLifetime{3};

}  // namespace

AutoDictEditTracker::AutoDictEditTracker(const common::Clock& clock) : clock_(clock) {}

// Each lookup must go through this function, or records and snapshots of the same field would no
// longer meet. The key uses the executable, whereas the sensitivity check in record_injection uses
// the application name.
AutoDictEditTracker::FieldKey AutoDictEditTracker::field_of(const FocusSnapshot& focus) {
  return {common::unicode::to_lower(common::utf8::trim(focus.app_executable)),
          title_match::title_core(focus.window_title)};
}

void AutoDictEditTracker::record_injection(std::string trace_id, FocusSnapshot focus, std::string inserted_text,
                                           std::optional<std::string> cursor_before,
                                           std::optional<std::string> cursor_after) {
  // Checked before anything is stored, and the log line leaves out the window title and the text.
  const std::string identity = common::unicode::to_lower(common::utf8::trim(focus.app_name));
  if (is_sensitive_window(identity, common::utf8::trim(focus.window_title))) {
    common::log::write("[auto_dict_track] reason=sensitive_window_skip stage=record trace={} app={}", trace_id,
                       focus.app_name);
    return;
  }
  if (common::utf8::trim(inserted_text).empty()) {
    common::log::write("[auto_dict_track] reason=empty_inserted_skip stage=record trace={} app={}", trace_id,
                       focus.app_name);
    return;
  }
  const std::size_t inserted_chars = common::utf8::char_count(inserted_text);
  if (inserted_chars > kMaxInsertedChars) {
    common::log::write("[auto_dict_track] reason=inserted_too_long_skip stage=record trace={} app={} inserted_cp={}",
                       trace_id, focus.app_name, inserted_chars);
    return;
  }
  auto& field = records_[field_of(focus)];
  // Copied because focus is moved into the record on the next line, while the closing log line
  // still needs the name. trace_id is copied into the record for the same reason.
  const std::string app_name = focus.app_name;
  field.push_front(InjectionRecord{trace_id, std::move(focus), std::move(inserted_text), std::move(cursor_before),
                                   std::move(cursor_after), clock_.steady_now(), false});
  // New records enter at the front, so the back is the oldest: a sixth insertion pushes out the
  // first.
  while (field.size() > kMaxRecordsPerField) {
    field.pop_back();
  }
  common::log::write("[auto_dict_track] reason=recorded stage=record trace={} app={} inserted_cp={} field_records={}",
                     trace_id, app_name, inserted_chars, field.size());
}

void AutoDictEditTracker::mark_edited(const FocusSnapshot& focus) {
  const auto found = records_.find(field_of(focus));
  if (found == records_.end()) {
    return;
  }
  const auto now = clock_.steady_now();
  // An edit is not tied to one insertion. With insertions at 0 s and 200 s, an edit at 350 s marks
  // only the second, as the first is 350 s old; an age of exactly 300 s still counts.
  for (auto& record : found->second) {
    if (now - record.injected_at <= kEditWindow) {
      record.edited = true;
    }
  }
}

void AutoDictEditTracker::cache_snapshot(const FocusSnapshot& focus, std::string text) {
  snapshots_[field_of(focus)] = Snapshot{std::move(text), clock_.steady_now()};
}

std::optional<std::string> AutoDictEditTracker::get_cached_snapshot(const FocusSnapshot& focus) const {
  const auto found = snapshots_.find(field_of(focus));
  // A stale snapshot is only withheld, not erased; it stays in the map until the field's next
  // cache_snapshot replaces it.
  if (found == snapshots_.end() || clock_.steady_now() - found->second.captured_at > kSnapshotLifetime) {
    return std::nullopt;
  }
  return found->second.text;
}

std::vector<InjectionRecord> AutoDictEditTracker::take_edited_candidates(const FocusSnapshot& focus) {
  const auto found = records_.find(field_of(focus));
  if (found == records_.end()) {
    return {};
  }
  const auto now = clock_.steady_now();
  std::vector<InjectionRecord> taken;
  std::deque<InjectionRecord> kept;
  for (auto& record : found->second) {
    // The age runs from the insertion, not from the edit: a record edited at 290 s but asked for
    // at 301 s is kept back. Unedited records also stay, so a later edit can still mark them.
    if (record.edited && now - record.injected_at <= kEditWindow) {
      taken.push_back(std::move(record));
    } else {
      kept.push_back(std::move(record));
    }
  }
  // Removes the field's entry rather than leaving an empty list in the map. The iterator is
  // invalid after the erase and is not used again.
  if (kept.empty()) {
    records_.erase(found);
  } else {
    found->second = std::move(kept);
  }
  return taken;
}

}  // namespace talvoro::core
