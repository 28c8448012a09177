// The translation pipeline: the recognised text goes to the rewrite service with the languages chosen
// when the recording started. A translation the service could not make is never pasted: the task fails
// with its error and the text (the recognised one, or the service's own fallback text) waits on the
// result card for the user to handle it.

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/runtime/app_runtime.hpp"
#include "app/runtime/text_pipeline_parts.hpp"
#include "app/runtime/translation_rules.hpp"

namespace talvoro::app {
namespace {

// Not the provider name the card treats as compact, so a failed translation is shown in the full
// layout.
constexpr std::string_view kTranslationFallbackProvider = "translation_fallback";
// Stands in wherever a failure brings no code of its own: a failed call, or a fallback reply
// without an error code.
constexpr std::string_view kTranslationUnavailableCode = "ERR_LLM_003";
// Used both for languages that are absent and for a pair that translation_wire_fields rejects.
constexpr std::string_view kMissingContextCode = "ERR_ASR_011";

// The reason goes last: for "local_fallback" the message ends in "manual handling:
// local_fallback".
std::string unavailable_message(std::string_view why) {
  return fmt::format("translation unavailable; original text kept for manual handling: {}", why);
}

// What the translation worker holds: its own copies, nothing of the runtime. Named before the worker is
// called: g++ 12 destroys an aggregate temporary handed to a coroutine twice.
struct TranslationJob {
  // Shared ownership keeps the service alive while the worker runs, even if the runtime lets go of
  // its own pointer.
  std::shared_ptr<core::Organizer> organizer;
  // Still needed after the call: base_result is the text shown when the call fails, and trace_id
  // ties the result to its task.
  core::RewriteIntent request;
  std::string base_url;
  std::string target;  // the destination, for the log lines
  core::RuntimeCommandSender sender;
};

// Maps a reply to one of three results: a failed call keeps the recognised text, a real
// translation becomes the organized result, and a fallback reply fails with the service's own
// text. It moves strings out of the job, so call it once per job and use nothing but the job's
// other fields afterwards.
core::RuntimeCommand translation_result(TranslationJob& job, core::OrganizeResult reply) {
  // build_translation_rewrite_intent put the recognised text here unchanged.
  std::string& recognised = job.request.base_result;
  if (!reply) {
    common::log::write("[translation] LLM translation failed: {}; show result card", reply.error());
    return core::worker::TranslationFailed{.trace_id = std::move(job.request.trace_id),
                                           .text = std::move(recognised),
                                           .code = std::string(kTranslationUnavailableCode),
                                           .message = unavailable_message(reply.error())};
  }
  // Both conditions for pasting are tested on the reply itself; a reply that came back without an
  // error can still be a fallback.
  if (translation_result_allows_auto_inject(*reply)) {
    common::log::write("[translation] LLM 翻译完成: target={}, provider={}, version={}", job.target, reply->provider,
                       reply->prompt_version);
    return organized_from_reply(std::move(job.request.trace_id), std::move(*reply));
  }
  // Without a fallback kind, the check above can have failed only because the provider's name
  // contains "fallback", so that name serves as the reason.
  const std::string kind = reply->fallback_kind.value_or(reply->provider);
  common::log::write("[translation] LLM returned fallback: target={}, kind={}, provider={}; show result card",
                     job.target, kind, reply->provider);
  // Takes the reply's text, not the recognised one. It is not blank, since run_translation has
  // already turned blank replies into errors.
  return core::worker::TranslationFailed{
      .trace_id = std::move(job.request.trace_id),
      .text = std::move(reply->text),
      .code = reply->error_code.value_or(std::string(kTranslationUnavailableCode)),
      .message = unavailable_message(kind)};
}

// Takes the job by value, so its fields live in the coroutine frame across both awaits, including
// the sender that post_worker_result holds by reference.
boost::asio::awaitable<void> run_translation(TranslationJob job) {
  // The request is copied, not moved: translation_result still reads its base_result and trace_id.
  core::OrganizeResult reply = co_await organize_or_unavailable(job.organizer, job.request, job.base_url);
  // Must come before translation_result: a blank reply then takes the error branch, and the card
  // gets the recognised text instead of an empty one.
  reply = with_blank_reply_as_error(std::move(reply));
  core::RuntimeCommand command = translation_result(job, std::move(reply));
  co_await post_worker_result(job.sender, std::move(command));
}

}  // namespace

boost::asio::awaitable<void> AppRuntime::handle_translation_pipeline(std::string text,
                                                                     std::optional<std::string> source_language,
                                                                     std::optional<std::string> destination) {
  // Recognition ends and the rewrite begins at the same instant, because no local step lies
  // between them. The route is a fixed one with full confidence, matching the domain and scene of
  // the request built below.
  if (core::TaskContext* task = coordinator_.current()) {
    task->asr_end_at = common::now_iso(environment_.clock);
    task->organize_start_at = task->asr_end_at;
    task->route = core::RouteDecision{
        .confidence = 1.0F, .style = std::nullopt, .domain = core::Domain::General, .scene = core::Scene::PlainInput};
  }
  // Either language missing is enough to fail. The text is moved into the failure path, so the
  // return right after it is required.
  if (!source_language || !destination) {
    co_await handle_translation_failed(std::move(text), std::string(kMissingContextCode),
                                       "translation recording context is missing");
    co_return;
  }
  // The result holds its own strings, which is why the destination can be moved into the job
  // later.
  const std::optional<TranslationWireFields> fields = translation_wire_fields(*source_language, *destination);
  if (!fields) {
    co_await handle_translation_failed(std::move(text), std::string(kMissingContextCode),
                                       "translation language preferences are invalid");
    co_return;
  }
  // Focus and trace are copied out of the task because the worker runs on its own and must not
  // depend on the task's lifetime. Without a task, the trace is empty and the focus is the default
  // snapshot.
  const core::TaskContext* task = coordinator_.current();
  const core::FocusSnapshot focus = task ? task->focus : core::FocusSnapshot::default_snapshot();
  std::string trace_id = task ? task->trace_id : std::string{};
  common::log::line(
      "[runtime] rewrite candidate_terms count=0 domain=General scene=PlainInput via=translation (skipped: not a "
      "rewrite path)");
  // Without a rollout config the flag is false.
  const bool rollout = text_.rollout && core::read_rollout_short_press_model_first(*text_.rollout);
  // The worker is spawned and not awaited, so this handler ends at once; the outcome comes back as
  // a command through the sender in the job.
  TranslationJob job{text_.organizer,
                     build_translation_rewrite_intent(std::move(trace_id), std::move(text), *fields, focus, rollout),
                     voice_base_url(), std::move(*destination), command_tx_};
  (void)environment_.async_runtime.spawn(run_translation(std::move(job)));
}

// Ends the task as failed and hands the text to the result card. It also works without a current
// task: the error is then announced directly, and the card is still shown.
boost::asio::awaitable<void> AppRuntime::handle_translation_failed(std::string text, std::string code,
                                                                   std::string message) {
  core::TaskContext* task = coordinator_.current();
  const bool task_was_current = task != nullptr;
  // Focus, trace and task id are copied before fail_task, so the card at the end does not rely on
  // the task pointer after that call.
  const core::FocusSnapshot focus = task ? task->focus : core::FocusSnapshot::default_snapshot();
  const std::string trace_id = task ? task->trace_id : std::string{};
  const std::optional<std::string> task_id = task ? std::optional(task->task_id) : std::nullopt;
  if (task) {
    // Written before fail_task, because the archive that is persisted comes from that call.
    task->final_text = text;
    task->rewrite_provider = "fallback";
    task->organize_end_at = common::now_iso(environment_.clock);
  }

  if (std::optional<core::TaskArchive> archive = coordinator_.fail_task(code)) {
    record_error_and_persist(code, message, std::move(*archive));
  } else {
    // No archive means that no task was failed, so the notice, the idle state and the read model
    // are updated here by hand.
    emit_event("error_notice", ErrorNoticePayload{code, message});
    emit_event("task_state_changed", TaskStatePayload{"idle", trace_id, std::nullopt, std::nullopt});
    update_read_model(read_model_change::IdleWithError{code, message});
  }
  if (task_was_current && !preferences_->current().save_history_text_enabled) {
    common::log::write("[runtime] translation fallback text not persisted: history text disabled");
  }
  // The text is kept as it is, outer spaces included, though a blank one shows no card. The task
  // id lets the card pick up a selection guard kept for this task, since none is passed here.
  show_text_result_card_with_replace_guard(std::move(text), std::string(kTranslationFallbackProvider), trace_id, focus,
                                           task_id, std::nullopt, std::nullopt, true, core::PressType::Translation);
  co_return;
}

}  // namespace talvoro::app
