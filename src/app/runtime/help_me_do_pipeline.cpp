// The help-me-do pipeline: a recognised instruction becomes a help-me-do task. The local gate classifies
// it, the selection it refers to is captured, the task is created and announced, the dictation that
// carried it ends as dispatched, and exactly one answer task starts (a local answer, the agent page's
// hand-over with its watchdog, or the service request). The answer comes back later by task id.

#include <utility>
#include <variant>

#include <fmt/ranges.h>  // the routing line prints the gate's lists

#include "app/read_model/event_payloads.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/runtime/help_me_do_routes.hpp"
#include "app/runtime/help_me_do_workers.hpp"
#include "common/enum_words.hpp"
#include "common/utf8.hpp"
#include "core/injector/focus_rules.hpp"

namespace talvoro::app {
namespace {

// This one code both ends the dictation and labels the recorded error, so the archive and the
// error agree.
constexpr std::string_view kNoMaterialCode = "ERR_HMD_NO_MATERIAL";
constexpr std::string_view kNoMaterialMessage = "selected text was not captured; please reselect and retry";

// Measured on the steady clock, so a change of the wall clock does not disturb it. The cast cuts
// off fractions: 1.9996 seconds give 1999.
std::chrono::milliseconds::rep elapsed_ms(const common::Clock& clock, std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - since).count();
}

// Every field of the gate's decision, none of the instruction.
void log_routing(std::string_view text, std::string_view instruction, const core::HelpMeDoIntentContract& contract,
                 const core::HelpMeDoRequestMapping& mapping) {
  common::log::write(
      "[help-me-do-router] raw_asr_len={}, normalized_len={}, intent={}, material={}, output={}, skill_hint={}, "
      "preferred_result={}, execution_path={}, decision_state={}, capability_status={}, confidence={}, needs_card={}, "
      "reasons={}, missing={}, chain={}",
      common::utf8::char_count(text), common::utf8::char_count(instruction), common::to_word(contract.intent),
      common::to_word(contract.primary_material), common::to_word(contract.output), mapping.request_type,
      mapping.preferred_result, common::to_word(contract.execution_path), common::to_word(contract.decision_state),
      common::to_word(contract.capability_status), common::to_word(contract.confidence), contract.needs_card,
      contract.reasons, core::help_me_do_task_manager::material_kinds_labels(contract.missing_materials),
      contract.reason_chain);
}

// Copies what it needs out of the task, so the request stays usable after the dictation has been
// dropped. A null task gives an empty trace id and leaves the application name and window title
// unset.
core::HelpMeDoRequest request_for(const core::TaskContext* task, std::string task_id, std::string instruction,
                                  const core::HelpMeDoRequestMapping& mapping,
                                  const std::optional<core::TextAttachmentDto>& selection) {
  core::HelpMeDoRequest request{.trace_id = task ? task->trace_id : std::string(),
                                .task_id = std::move(task_id),
                                .instruction = std::move(instruction),
                                .skill_hint = mapping.request_type,
                                .route_confidence = mapping.route_confidence,
                                .route_reasons = mapping.route_reasons,
                                .context = {},
                                .output = core::HelpMeDoOutput{.preferred_result = mapping.preferred_result}};
  if (task) {
    request.context.app_name = task->focus.app_name;
    request.context.window_title = task->focus.window_title;
  }
  // text_items stays unset without a selection, and is not set to an empty list.
  if (selection) {
    request.context.text_items = std::vector<core::TextAttachmentDto>{*selection};
  }
  return request;
}

}  // namespace

// Ends in one of two ways: the dictation fails because its selection is missing, or it closes as
// dispatched and one answer task is spawned. The order of the steps matters, since the request and
// the guard are built from data that closing the dictation or spawning the answer would put out of
// reach.
boost::asio::awaitable<void> AppRuntime::handle_help_me_do_pipeline(std::string text) {
  core::TaskContext* task = coordinator_.current();
  if (task) {
    // One timestamp serves both fields, so no gap appears between the end of recognition and the
    // start of organizing.
    const std::string now = common::now_iso(environment_.clock);
    task->asr_end_at = now;
    task->organize_start_at = now;
  }
  // A copy, because it is still needed for the guard after the task it came from has been dropped.
  const core::FocusSnapshot target = task ? task->focus : core::FocusSnapshot::default_snapshot();
  // Offered instead of the answer when the service fails.
  std::string base_result = text_.rule_engine ? text_.rule_engine->clean_short_press(text) : std::string();
  // Without a rule engine, or when cleaning removes everything, the raw text is offered, so a
  // failed request still has the user's words to give back.
  if (base_result.empty()) {
    base_result = text;
  }
  // The gate sees the trimmed instruction; the untrimmed text is kept for the log and the
  // diagnostics.
  std::string instruction(common::utf8::trim(text));
  // Empty when no dictation is current. Copied for the same reason as the target.
  const std::string trace_id = task ? task->trace_id : std::string();

  const core::HelpMeDoIntentContract contract = intent_router_->route(instruction);
  const core::HelpMeDoRequestMapping mapping = contract.to_request_mapping();

  std::optional<core::TextAttachmentDto> selection =
      co_await capture_help_me_do_selection(trace_id, target, instruction);
  // Tells what was really captured, not what the gate asked for: a contract with another primary
  // material still gets SelectedText when a selection came back.
  const core::HelpMeDoSourceKind source_kind =
      selection ? core::HelpMeDoSourceKind::SelectedText : core::HelpMeDoSourceKind::None;
  // Checked before the task is created, so an instruction that lacks its selection fails as a
  // dictation and leaves no entry in the help-me-do list.
  if (contract.primary_material == core::MaterialKind::SelectedText && !selection) {
    common::log::write("[runtime] HelpMeDo selected text required but not captured: source_kind={}",
                       common::variant_name(source_kind));
    // Without an archive from fail_task there is nothing to record, but the trigger timers are
    // still cleaned up below.
    if (std::optional<core::TaskArchive> archive = coordinator_.fail_task(kNoMaterialCode)) {
      record_error_and_persist(std::string(kNoMaterialCode), std::string(kNoMaterialMessage), std::move(*archive));
    }
    cleanup_trigger_timers();
    co_return;
  }
  log_routing(text, instruction, contract, mapping);

  // Creating a task can push older ones out of the list; their ids come back in the same result
  // and are announced further down.
  core::CreatedHelpMeDoTask created = help_me_do_tasks_->create_running_with_diagnostics(core::NewHelpMeDoTask{
      .trace_id = trace_id,
      .kind = core::help_me_do_task_manager::task_kind_for(contract),
      .instruction = instruction,
      .source_kind = source_kind,
      .focus = target,
      .diagnostics = core::help_me_do_task_manager::diagnostics_from(text, contract, mapping)});
  const std::string task_id = created.task.task_id;
  // Stays empty without a selection; the intent hint is attached either way.
  std::vector<core::HelpMeDoContextBlock> blocks;
  if (selection) {
    blocks.push_back(core::help_me_do_task_manager::context_block_from(*selection));
  }
  (void)help_me_do_tasks_->attach_agent_context(task_id, std::move(blocks),
                                                help_me_do::map_intent_kind_to_agent_intent(contract.intent));
  emit_task_upsert(created.task);
  // Sent after the new task's upsert. Each id is moved into its own event, so the list must not be
  // read again afterwards.
  for (std::string& evicted : created.evicted_task_ids) {
    emit_event("help_me_do_task_removed", HelpMeDoTaskRemovedPayload{std::move(evicted), help_me_do_tasks_->counters()});
  }

  // The request needs the dictation's context, which closing the dictation drops.
  const bool replace_candidate = core::help_me_do_task_manager::is_replace_selection_candidate(contract);
  // The pointer to the current task is used here for the last time, because the next call drops
  // that task.
  core::HelpMeDoRequest request = request_for(task, task_id, instruction, mapping, selection);
  close_help_me_do_dictation();

  // A guard needs all three: an intent that may replace the selection, a captured selection, and
  // the capture service to take its fingerprint.
  if (replace_candidate && selection && recording_.context_capture) {
    // Stored before any answer task is spawned, so the completion finds it under this task id. The
    // fingerprint is taken from the captured text itself, which ties the guard to that selection.
    replace_guards_.insert_or_assign(
        task_id, core::ReplaceSelectionGuard{.task_id = task_id,
                                             .trace_id = trace_id,
                                             .focus = target,
                                             .fingerprint = recording_.context_capture->fingerprint_selection(
                                                 selection->text),
                                             .created_at = environment_.clock.steady_now()});
  }
  // The take-over preference is read once at this point; changing it later does not move a task
  // that is already under way.
  const help_me_do::AnswerRoute route =
      help_me_do::choose_answer_route(contract, preferences_->current().agent_takeover_active);
  // A local answer is posted through the runtime's command channel and so comes back as a command,
  // like the service's answer, and is not delivered directly from here.
  if (const auto* local = std::get_if<help_me_do::LocalAnswer>(&route)) {
    (void)environment_.async_runtime.spawn(help_me_do::post_local_answer(command_tx_, trace_id, task_id, local->text));
  } else if (std::holds_alternative<help_me_do::AgentHandOver>(route)) {
    // Nothing is requested on this path, so the request and the fallback text built above go
    // unused; the spawned watchdog looks after the task that is left running.
    common::log::write(
        "[help-me-do] takeover=true execution_path={} → skip /help-me-do, task stays Running awaiting renderer Agent "
        "report (task={}, trace={}, instruction_len={})",
        common::to_word(contract.execution_path), task_id, trace_id, common::utf8::char_count(instruction));
    (void)environment_.async_runtime.spawn(
        help_me_do::watch_agent_takeover(environment_.timers, help_me_do_tasks_, app_handle_, task_id));
  } else {
    // The spawned coroutine gets its services, request and fallback text moved in, so it does not
    // depend on this frame, which ends right after.
    help_me_do::RemoteRequestServices services{.runtime = command_tx_,
                                               .credentials = recording_.proxy_credentials,
                                               .network = environment_.async_runtime.network_executor(),
                                               .voice_base_url = voice_base_url()};
    (void)environment_.async_runtime.spawn(help_me_do::call_help_me_do(std::move(services), std::move(request),
                                                                       std::move(base_result), replace_candidate));
  }
}

// Returns nothing at the first condition that fails, and the caller decides whether that is an
// error. The parameters are held by value, so they survive the wait for the focus.
boost::asio::awaitable<std::optional<core::TextAttachmentDto>> AppRuntime::capture_help_me_do_selection(
    std::string trace_id, core::FocusSnapshot target, std::string instruction) {
  // The exchange clears the stored baseline even when a later check fails, so one baseline serves
  // at most one instruction.
  const std::optional<core::ContextBaseline> baseline = std::exchange(context_baseline_, std::nullopt);
  // A baseline taken for another dictation is refused: one from trace "a" says nothing about the
  // clipboard at the start of trace "b".
  if (!baseline || baseline->trace_id != trace_id) {
    common::log::write("[context] baseline missing or trace mismatch; skip context capture");
    co_return std::nullopt;
  }
  if (!recording_.context_capture ||
      recording_.context_capture->decide_context(baseline->clipboard_sequence, 0, instruction) !=
          core::ContextSource::Selection) {
    co_return std::nullopt;
  }
  // Has to come before the capture: if the user has switched applications, the selection would be
  // read from one the instruction was not spoken in.
  const core::FocusSnapshot current = co_await capture_focus_or_empty();
  if (!core::focus_matches(target, current)) {
    common::log::write("[runtime] HelpMeDo selection capture skipped: focus mismatch");
    co_return std::nullopt;
  }
  std::optional<std::string> selected = recording_.context_capture->capture_selected_text();
  if (!selected) {
    co_return std::nullopt;
  }
  // The attachment is stamped with the time of the capture, not with the start of the dictation.
  co_return core::help_me_do_client::selected_text_attachment(std::move(*selected), environment_.clock.now());
}

// The times are written first because the archive is built from the current task, and the archive
// is built before drop_task because afterwards there is no current task. Only then is idle
// announced.
void AppRuntime::close_help_me_do_dictation() {
  if (core::TaskContext* task = coordinator_.current()) {
    task->organize_end_at = common::now_iso(environment_.clock);
    // The cast to unsigned needs started_at to lie at or before the present steady time; a
    // negative span would turn into a huge number.
    task->duration_ms = static_cast<std::uint64_t>(elapsed_ms(environment_.clock, task->started_at));
  }
  std::optional<core::TaskArchive> archive =
      coordinator_.build_archive(core::archive_result::kHelpMeDoDispatched, core::HistoryStatus::Success);
  coordinator_.drop_task();
  // Closing does not depend on an archive: without one, the idle state is still announced and the
  // timers are cleaned up.
  if (archive) {
    persist_archive(std::move(*archive));
  }
  emit_event("task_state_changed", TaskStatePayload{"idle", std::string(), std::nullopt, std::nullopt});
  update_read_model(read_model_change::ToIdle{});
  cleanup_trigger_timers();
}

}  // namespace talvoro::app
