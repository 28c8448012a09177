#pragma once

// Scriptable stand-ins for focus, clipboard, keys, caret reads, the injector and the insert state
// holders, for runtime tests.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context_capture_service/context_capture_service.hpp"
#include "core/inject_context_cache/inject_context_cache.hpp"
#include "core/injector/injector.hpp"
#include "core/post_insert_action_manager/post_insert_action_manager.hpp"
#include "core/waiting_insert/waiting_insert_manager.hpp"
#include "platform/windows/focus/windows_focus_provider.hpp"
#include "platform/windows/text_input/clipboard.hpp"
#include "platform/windows/text_input/selection_replacer.hpp"
#include "platform/windows/text_input/windows_text_injector.hpp"
#include "platform/windows/uia_context/uia_context.hpp"

namespace talvoro::testing {

class FakeFocusProvider final : public platform::WindowsFocusProvider {
 public:
  core::FocusSnapshot capture_frontmost() override;
  bool activate_app(const core::FocusSnapshot& target) override;

  // While held, a snapshot blocks its thread, as an accessibility read that hangs does. Release before
  // the blocking pool is joined.
  void hold_snapshots();
  void release_snapshots();

  // The snapshot the next capture answers; set from the test while the runtime's pool may read it.
  void set_frontmost(core::FocusSnapshot snapshot);

  bool activation_succeeds = true;  // and makes the target frontmost, unless this is set:
  std::optional<core::FocusSnapshot> frontmost_after_activation;
  std::vector<core::FocusSnapshot> activated;

 private:
  std::mutex mutex_;  // the frontmost snapshot and the hold
  std::condition_variable released_;
  bool held_ = false;
  core::FocusSnapshot frontmost_ = core::FocusSnapshot::default_snapshot();
};

// Plain text and items are kept apart: a test sets the one it reads back.
class FakeClipboard final : public platform::Clipboard {
 public:
  std::optional<std::string> read_text() override { return text; }
  bool write_text(std::string_view value) override;
  std::vector<core::ClipboardItem> read_items() override { return items; }
  bool write_items(const std::vector<core::ClipboardItem>& value) override;
  std::int64_t change_count() override { return changes; }

  std::optional<std::string> text;
  std::vector<core::ClipboardItem> items;
  bool writes_succeed = true;
  std::vector<std::string> writes;
  std::int64_t changes = 0;  // moved by every accepted write
};

class FakeTextInjector final : public platform::WindowsTextInjector {
 public:
  bool post_key(std::uint16_t key_code, std::uint64_t modifier_flags) override;
  bool inject_via_paste() override;
  // Recorded as a posted Return, with the Command flag when asked.
  bool send_return(bool with_command) override;
  bool undo_via_backspace(std::uint64_t count) override;

  bool keys_succeed = true;
  std::vector<std::pair<std::uint16_t, std::uint64_t>> keys;
  int pastes = 0;
  std::vector<std::uint64_t> backspace_counts;
};

class FakeUiaContextReader final : public platform::UiaContextReader {
 public:
  boost::asio::awaitable<platform::UiaContext> read_context_from_focused_window() override;
  boost::asio::awaitable<std::optional<std::string>> read_full_text_from_window() override;

  platform::UiaContext context = platform::UiaContext::failed();
  std::optional<std::string> full_text;
  std::atomic<int> context_reads{0};
};

// Pastes whatever it is asked to unless told otherwise, and records what it did.
class FakeInjector final : public core::Injector {
 public:
  core::InjectOutcome inject(const core::InjectRequest& request, const core::FocusSnapshot& current) override;

  bool pastes_succeed = true;
  // Runs inside each paste, while the runtime waits for it (its state can be read then).
  std::function<void(const core::InjectRequest&)> during_paste;
  std::vector<core::InjectRequest> requests;
};

class FakeInjectContextCache final : public core::InjectContextCache {
 public:
  void push(std::string_view app_key, std::string_view window_title, std::string_view text) override;
  std::optional<std::string> get(std::string_view app_key, std::string_view window_title) const override;

  std::map<std::pair<std::string, std::string>, std::string> texts;
};

class FakeContextCaptureService final : public core::ContextCaptureService {
 public:
  core::ContextBaseline snapshot_baseline(std::string_view trace_id) const override;
  core::ContextSource decide_context(std::uint32_t baseline_sequence, std::uint32_t current_sequence,
                                     std::string_view instruction) const override;
  std::optional<std::string> capture_selected_text() const override { return selected_text; }
  std::uint64_t digest_selection(std::string_view text, std::string_view nonce) const override;
  core::SelectionFingerprint fingerprint_selection(std::string_view selected_text) const override;

  core::ContextSource decision = core::ContextSource::None;
  std::optional<std::string> selected_text;
};

// Answers `selection` and pastes when told to, recording the pasted texts.
class FakeSelectionReplacer final : public platform::SelectionReplacer {
 public:
  std::optional<std::string> capture_selection_for_replace() override { return selection; }
  bool replace_selection_via_clipboard(std::string_view text) override;

  std::optional<std::string> selection;
  bool paste_succeeds = true;
  std::vector<std::string> pasted;
};

// Keeps what it is given and never lets it expire; `resumable` decides `can_resume`.
class FakeWaitingInsertManager final : public core::WaitingInsertManager {
 public:
  void replace(core::WaitingInsertPayload payload) override;
  void replace_with_selection_guard(core::WaitingInsertPayload payload, core::ReplaceSelectionGuard guard) override;
  bool can_resume(const core::FocusSnapshot& current) const override;
  std::optional<std::string> fresh_trace_id() const override;
  std::expected<core::PendingReplace, core::ReplacePendingError> pending_for_replace(
      std::string_view task_id) const override;
  std::optional<core::WaitingInsertPayload> take_payload() override;
  void clear_guard() override { guard.reset(); }

  std::optional<core::WaitingInsertPayload> payload;
  std::optional<core::ReplaceSelectionGuard> guard;
  bool resumable = true;
};

// The window stays open until it is marked or cleared; `undo_allowed` decides `can_undo`.
class FakePostInsertActionManager final : public core::PostInsertActionManager {
 public:
  void arm_insert(std::string trace_id, std::string text, core::FocusSnapshot focus) override;
  std::optional<core::PostInsertSnapshot> peek_snapshot() const override { return snapshot; }
  std::optional<std::uint64_t> undo_char_count() const override;
  bool can_undo(const core::FocusSnapshot& current) const override;
  void mark_undone() override;
  void mark_sent() override;
  void clear() override { snapshot.reset(); }

  std::optional<core::PostInsertSnapshot> snapshot;
  bool undo_allowed = true;
  int undone = 0;
  int sent = 0;
};

}  // namespace talvoro::testing
