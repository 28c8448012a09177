// The two actions of the 5-second window after an insert: undo (one Backspace per user-perceived
// character, only while the text before the caret still ends with the insert) and send (the target's
// send key). Neither touches a task or writes history; a blocked or failed one keeps the window open.

#include <algorithm>
#include <utility>

#include "app/read_model/event_payloads.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/runtime/undo_tail.hpp"
#include "common/utf8.hpp"
#include "core/async_runtime/run_blocking.hpp"
#include "core/injector/focus_rules.hpp"
#include "core/inject_context_cache/sensitive_window.hpp"

namespace talvoro::app {
namespace {

constexpr std::string_view kAutoDictSendTrigger = "quillora_send";

}  // namespace

boost::asio::awaitable<void> AppRuntime::handle_undo() {
  const core::FocusSnapshot current = co_await capture_focus_or_empty();
  if (!post_insert_actions_->can_undo(current)) {
    common::log::line("[runtime] undo skipped: no matching post-insert snapshot");
    co_return;
  }
  if (std::optional<core::PostInsertSnapshot> snapshot = post_insert_actions_->peek_snapshot()) {
    platform::UiaContext context = platform::UiaContext::failed();
    if (recording_.caret_reads) {
      context = co_await recording_.caret_reads->read_context_from_focused_window();
    }
    // Without a readable caret text the test is skipped: an unreadable field must not block undo.
    if (context.before && !undo_tail_matches(snapshot->text, *context.before)) {
      common::log::line("[runtime] undo blocked: cursor context no longer ends with injected text");
      emit_event("error_notice", ErrorNoticePayload{"ERR_UNDO_001", "内容已变化，未撤销"});
      co_return;
    }
  }
  const std::optional<std::uint64_t> backspaces = post_insert_actions_->undo_char_count();
  if (!backspaces) {
    co_return;
  }
  bool undone = false;
  if (insert_.keys) {
    auto post = [keys = insert_.keys, count = *backspaces] { return keys->undo_via_backspace(count); };
    undone = co_await core::async_runtime::run_blocking(environment_.async_runtime, std::move(post));
  }
  if (undone) {
    post_insert_actions_->mark_undone();
  } else {
    common::log::line("[runtime] undo failed: backspace injection failed");
  }
}

boost::asio::awaitable<void> AppRuntime::handle_send_action() {
  if (coordinator_.current() != nullptr) {
    common::log::line("[send_action] active task exists; skip send action");
    co_return;
  }
  const std::optional<core::PostInsertSnapshot> snapshot = post_insert_actions_->peek_snapshot();
  if (!snapshot) {
    common::log::line("[send_action] no post-insert snapshot");
    co_return;
  }
  const core::FocusSnapshot current = co_await capture_focus_or_empty();
  if (!core::focus_matches_target(current, snapshot->focus)) {
    common::log::write("[send_action] focus mismatch: expected={} current={}", snapshot->focus.app_name,
                       current.app_name);
    co_return;
  }
  const core::SendActionMode mode = preferences_->current().send_action_mode;
  if (mode == core::SendActionMode::Disabled) {
    common::log::line("[send_action] send mode disabled; skip");
    co_return;
  }

  // What the field held before the send, for learning from the user's corrections; never read from a
  // window that may hold secrets.
  std::optional<std::string> presend_text;
  if (!core::is_sensitive_focus(snapshot->focus) && recording_.caret_reads) {
    presend_text = co_await recording_.caret_reads->read_full_text_from_window();
    if (presend_text && common::utf8::trim(*presend_text).empty()) {
      presend_text.reset();
    }
  }

  bool sent = false;
  if (insert_.keys) {
    auto send = [keys = insert_.keys, with_command = mode == core::SendActionMode::CtrlEnter] {
      return keys->send_return(with_command);
    };
    sent = co_await core::async_runtime::run_blocking(environment_.async_runtime, std::move(send));
  }
  if (sent) {
    common::log::write("[send_action] sent {} chars (trace={})", snapshot->char_count, snapshot->trace_id);
    post_insert_actions_->mark_sent();
  } else {
    common::log::write("[send_action] send failed (trace={}); snapshot kept", snapshot->trace_id);
    emit_event("error_notice", ErrorNoticePayload{"ERR_SND_001", "发送失败，可重试或撤销"});
  }
  if (presend_text) {
    dispatch_auto_dict_presend(snapshot->focus, std::move(*presend_text), kAutoDictSendTrigger);
  }
}

}  // namespace talvoro::app
