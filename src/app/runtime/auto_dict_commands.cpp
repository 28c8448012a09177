// Auto-dictionary learning on the runtime's loop: edits mark the field's inserts and schedule a snapshot
// of its text, a send hands the edited inserts to a learning task. The tracker is touched only here.

#include <utility>

#include "app/runtime/app_runtime.hpp"
#include "core/inject_context_cache/sensitive_window.hpp"

namespace talvoro::app {

auto_dict::FieldReads AppRuntime::auto_dict_field_reads() const {
  return auto_dict::FieldReads{.focus = focus_reads(), .text = recording_.caret_reads};
}

auto_dict::LearningServices AppRuntime::auto_dict_learning_services() const {
  return auto_dict::LearningServices{.voice_base_url = voice_base_url(),
                                     .credentials = recording_.proxy_credentials,
                                     .network = environment_.async_runtime.network_executor(),
                                     .blocking_pool = environment_.async_runtime.blocking_executor(),
                                     .user_dictionary = user_dictionary_,
                                     .rate_limit = auto_dict_rate_limit_,
                                     .app = app_handle_};
}

void AppRuntime::abort_auto_dict_snapshot() {
  if (auto_dict_snapshot_task_) {
    auto_dict_snapshot_task_->abort();
    auto_dict_snapshot_task_.reset();
  }
}

void AppRuntime::maybe_spawn_auto_dict_snapshot(const core::FocusSnapshot& focus) {
  abort_auto_dict_snapshot();
  auto_dict_snapshot_task_ =
      environment_.async_runtime.spawn(auto_dict::delayed_field_snapshot(auto_dict_field_reads(), focus, command_tx_));
}

boost::asio::awaitable<void> AppRuntime::handle(core::user::AutoDictSendIntent command) {
  const core::FocusSnapshot& focus = command.focus;
  if (core::is_sensitive_focus(focus)) {
    co_return;
  }
  abort_auto_dict_snapshot();
  std::optional<std::string> cached = auto_dict_tracker_.get_cached_snapshot(focus);
  std::vector<core::InjectionRecord> candidates = auto_dict_tracker_.take_edited_candidates(focus);
  if (candidates.empty()) {
    common::log::write("[auto_dict_skip] reason=no_edited_candidates stage=send_intent app={}", focus.app_name);
    co_return;
  }
  (void)environment_.async_runtime.spawn(auto_dict::handle_auto_dict_send_intent_cached(
      auto_dict_field_reads(), auto_dict_learning_services(), std::move(candidates), std::move(cached), focus));
}

void AppRuntime::dispatch_auto_dict_presend(core::FocusSnapshot focus, std::string text, std::string_view trigger) {
  std::vector<core::InjectionRecord> candidates = auto_dict_tracker_.take_edited_candidates(focus);
  if (candidates.empty()) {
    common::log::write("[auto_dict_skip] reason=no_edited_candidates stage=dispatch trigger={} app={}", trigger,
                       focus.app_name);
    return;
  }
  common::log::write("[auto_dict_track] reason=presend_snapshot stage=dispatch trigger={} app={} candidate_count={}",
                     trigger, focus.app_name, candidates.size());
  (void)environment_.async_runtime.spawn(auto_dict::iterate_auto_dict_candidates(
      std::move(candidates), std::move(text), auto_dict::Trigger{std::string(trigger), false},
      auto_dict_learning_services()));
}

}  // namespace talvoro::app
