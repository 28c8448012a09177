/*
 * Answers calls from public fields that a test sets, and keeps records the test reads back.
 * Refused activations, keys and pastes are recorded too, while the clipboard records accepted
 * writes only. The waiting-insert and post-insert doubles each hold one optional entry: storing
 * fills it, taking or marking empties it, and the queries then answer as if nothing had been
 * stored. The frontmost snapshot and its hold share a mutex, because a capture may block on one
 * thread while the test changes them from another.
 */
#include "support/doubles/injection_doubles.hpp"

#include <functional>

#include "common/graphemes.hpp"
#include "common/utf8.hpp"

namespace talvoro::testing {

core::FocusSnapshot FakeFocusProvider::capture_frontmost() {
  std::unique_lock lock(mutex_);
  // The wait gives up the mutex while it blocks, so set_frontmost and release_snapshots can still
  // run. The copy is made after waking, so a snapshot set during the hold is the one answered.
  released_.wait(lock, [this] { return !held_; });
  return frontmost_;
}

void FakeFocusProvider::set_frontmost(core::FocusSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  frontmost_ = std::move(snapshot);
}

void FakeFocusProvider::hold_snapshots() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeFocusProvider::release_snapshots() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Notified after the lock is gone, so a woken capture need not wait for it; all are woken
  // because several captures may be held at once.
  released_.notify_all();
}

bool FakeFocusProvider::activate_app(const core::FocusSnapshot& target) {
  activated.push_back(target);
  if (activation_succeeds) {
    // Takes the lock inside set_frontmost and ignores the hold, so an activation finishes even
    // while captures stay blocked.
    set_frontmost(frontmost_after_activation.value_or(target));
  }
  return activation_succeeds;
}

bool FakeClipboard::write_text(std::string_view value) {
  if (!writes_succeed) {
    return false;
  }
  writes.emplace_back(value);
  text = std::string(value);
  ++changes;
  return true;
}

bool FakeClipboard::write_items(const std::vector<core::ClipboardItem>& value) {
  if (!writes_succeed) {
    return false;
  }
  items = value;
  ++changes;
  return true;
}

bool FakeTextInjector::post_key(std::uint16_t key_code, std::uint64_t modifier_flags) {
  keys.emplace_back(key_code, modifier_flags);
  return keys_succeed;
}

bool FakeTextInjector::inject_via_paste() {
  ++pastes;
  return keys_succeed;
}

bool FakeTextInjector::send_return(bool with_command) {
  return post_key(platform::kKeyCodeReturn, with_command ? platform::kCommandModifierFlag : 0);
}

bool FakeTextInjector::undo_via_backspace(std::uint64_t count) {
  backspace_counts.push_back(count);
  // A refused count is still recorded above. A count equal to kMaxUndoChars can succeed; one more
  // fails even when keys_succeed is true.
  return keys_succeed && count <= platform::kMaxUndoChars;
}

boost::asio::awaitable<platform::UiaContext> FakeUiaContextReader::read_context_from_focused_window() {
  ++context_reads;
  co_return context;
}

boost::asio::awaitable<std::optional<std::string>> FakeUiaContextReader::read_full_text_from_window() {
  co_return full_text;
}

core::InjectOutcome FakeInjector::inject(const core::InjectRequest& request, const core::FocusSnapshot&) {
  requests.push_back(request);
  if (during_paste) {
    // The request is already in requests and pastes_succeed is read afterwards, so the callback
    // can inspect the first and still change the outcome of this paste.
    during_paste(request);
  }
  if (!pastes_succeed) {
    return core::InjectOutcome{};
  }
  return core::InjectOutcome{common::utf8::char_count(request.text)};
}

void FakeInjectContextCache::push(std::string_view app_key, std::string_view window_title, std::string_view text) {
  texts[{std::string(app_key), std::string(window_title)}] = std::string(text);
}

std::optional<std::string> FakeInjectContextCache::get(std::string_view app_key, std::string_view window_title) const {
  const auto found = texts.find({std::string(app_key), std::string(window_title)});
  if (found == texts.end()) {
    return std::nullopt;
  }
  return found->second;
}

core::ContextBaseline FakeContextCaptureService::snapshot_baseline(std::string_view trace_id) const {
  return core::ContextBaseline{std::string(trace_id), 0, 0};
}

core::ContextSource FakeContextCaptureService::decide_context(std::uint32_t, std::uint32_t, std::string_view) const {
  return decision;
}

std::uint64_t FakeContextCaptureService::digest_selection(std::string_view text, std::string_view nonce) const {
  // std::hash need only agree within one run of the program, so compare digests made in the same
  // run, not with a stored number.
  return std::hash<std::string>{}(std::string(nonce) + std::string(text));
}

core::SelectionFingerprint FakeContextCaptureService::fingerprint_selection(std::string_view selected_text) const {
  const std::string nonce = "00000000-0000-4000-8000-000000000000";
  return core::SelectionFingerprint{nonce, common::utf8::char_count(selected_text),
                                    digest_selection(selected_text, nonce)};
}

bool FakeSelectionReplacer::replace_selection_via_clipboard(std::string_view text) {
  pasted.emplace_back(text);
  return paste_succeeds;
}

void FakeWaitingInsertManager::replace(core::WaitingInsertPayload next) {
  payload = std::move(next);
  // A guard left from an earlier selection must not pair with the new payload, so
  // pending_for_replace answers NoGuard after this.
  guard.reset();
}

void FakeWaitingInsertManager::replace_with_selection_guard(core::WaitingInsertPayload next,
                                                            core::ReplaceSelectionGuard next_guard) {
  payload = std::move(next);
  guard = std::move(next_guard);
}

bool FakeWaitingInsertManager::can_resume(const core::FocusSnapshot&) const { return payload && resumable; }

std::optional<std::string> FakeWaitingInsertManager::fresh_trace_id() const {
  return payload ? std::optional<std::string>(payload->trace_id) : std::nullopt;
}

std::expected<core::PendingReplace, core::ReplacePendingError> FakeWaitingInsertManager::pending_for_replace(
    std::string_view task_id) const {
  // The payload is checked first because the trace comparison below dereferences it. With a guard
  // for task "t1" and trace "a" and a payload of trace "b", asking for "t2" gives TaskMismatch and
  // asking for "t1" gives TraceMismatch.
  if (!payload) {
    return std::unexpected(core::ReplacePendingError::NoPending);
  }
  if (!guard) {
    return std::unexpected(core::ReplacePendingError::NoGuard);
  }
  if (guard->task_id != task_id) {
    return std::unexpected(core::ReplacePendingError::TaskMismatch);
  }
  if (guard->trace_id != payload->trace_id) {
    return std::unexpected(core::ReplacePendingError::TraceMismatch);
  }
  // These are addresses of the members themselves, so use the result before the payload or guard
  // is replaced, taken or cleared.
  return core::PendingReplace{&*payload, &*guard};
}

std::optional<core::WaitingInsertPayload> FakeWaitingInsertManager::take_payload() {
  auto taken = std::move(payload);
  // Moving from an optional leaves it engaged, so without the reset can_resume would still see a
  // payload.
  payload.reset();
  return taken;
}

void FakePostInsertActionManager::arm_insert(std::string trace_id, std::string text, core::FocusSnapshot focus) {
  // Both counts are taken before text is moved into the snapshot. undo_char_count later answers
  // the cluster count, not this one.
  const std::uint64_t chars = common::utf8::char_count(text);
  const std::uint64_t backspaces = common::graphemes::cluster_count(text);
  snapshot = core::PostInsertSnapshot{std::move(trace_id), std::move(text), chars, backspaces, std::move(focus), {}};
}

std::optional<std::uint64_t> FakePostInsertActionManager::undo_char_count() const {
  if (!snapshot) {
    return std::nullopt;
  }
  return snapshot->backspace_count;
}

bool FakePostInsertActionManager::can_undo(const core::FocusSnapshot&) const { return snapshot && undo_allowed; }

void FakePostInsertActionManager::mark_undone() {
  ++undone;
  snapshot.reset();
}

void FakePostInsertActionManager::mark_sent() {
  ++sent;
  snapshot.reset();
}

}  // namespace talvoro::testing
