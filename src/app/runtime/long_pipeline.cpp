// The long dictation pipeline: a recognised text of 80 or more characters is routed, given the
// dictionary's aliases, cleaned, and organized by the rewrite service, whose worker reports back as
// `Organized`. A failed or blank rewrite still reports an organized result, the local text, so the task
// completes as usual; the coordinator then pastes the text or shows the service's card.

#include <memory>
#include <utility>

#include "app/runtime/app_runtime.hpp"
#include "app/runtime/long_press_rules.hpp"
#include "app/runtime/text_pipeline_parts.hpp"
#include "common/enum_words.hpp"
#include "common/utf8.hpp"

namespace talvoro::app {
namespace {

// What the long worker holds: its own copies, nothing of the runtime. Named before the worker is called:
// g++ 12 destroys an aggregate temporary handed to a coroutine twice.
struct LongRewriteJob {
  std::shared_ptr<core::Organizer> organizer;
  core::RewriteIntent request;
  std::string base_url;
  std::string fallback;
  core::RuntimeCommandSender sender;
};

boost::asio::awaitable<void> run_long_rewrite(LongRewriteJob job) {
  core::OrganizeResult reply = co_await organize_or_unavailable(job.organizer, job.request, job.base_url);
  reply = with_blank_reply_as_error(std::move(reply));
  core::worker::Organized result;
  if (!reply) {
    common::log::write("[organizer] rewrite failed; use fallback: {}", reply.error());
    result = core::worker::Organized{.trace_id = std::move(job.request.trace_id),
                                     .text = std::move(job.fallback),
                                     .prompt_version = "fallback",
                                     .provider = "fallback",
                                     .output_kind = "text",
                                     .result_card = std::nullopt};
  } else {
    common::log::write("[organizer] LLM 整理完成: provider={}, version={}, output_kind={}, has_card={}", reply->provider,
                       reply->prompt_version, reply->output_kind.value_or("none"), reply->result_card.has_value());
    result = organized_from_reply(std::move(job.request.trace_id), std::move(*reply));
  }
  // Named before the await: g++ 12 destroys a temporary inside a co_await expression twice.
  core::RuntimeCommand command(std::move(result));
  co_await post_worker_result(job.sender, std::move(command));
}

}  // namespace

boost::asio::awaitable<void> AppRuntime::handle_long_press_pipeline(std::string text, core::RouteDecision route) {
  core::TaskContext* task = coordinator_.current();
  if (task != nullptr) {
    task->asr_end_at = common::now_iso(environment_.clock);
    task->organize_start_at = task->asr_end_at;
  }
  const std::string_view domain = common::variant_name(route.domain);
  const std::string_view scene = common::variant_name(route.scene);
  common::log::write("[runtime] 长按路由: domain={}, scene={}, confidence={}", domain, scene, route.confidence);
  if (task != nullptr) {
    task->route = route;
  }

  const platform::UiaContext context = co_await take_pending_context_read();
  log_uia_context("[runtime] long_press_uia_context", context);
  // Only the caret's neighbours are kept, for the overlap trims of the paste; the organizer gets no
  // context and the selection is not used.
  const TextPatternContext caret = extract_text_pattern_context(context);
  task = coordinator_.current();
  if (task != nullptr) {
    task->cursor_before_text = caret.before;
    task->cursor_after_text = caret.after;
  }

  AliasPass aliased = apply_dictionary_aliases_for_domain(text, "long_press", route.domain);
  if (aliased.replacements > 0) {
    common::log::write("[dictionary] alias_applied stage=long_press domain={} replacements={}", domain,
                       aliased.replacements);
  }
  std::string cleaned = text_.rule_engine ? text_.rule_engine->clean_short_press(aliased.text) : aliased.text;

  const core::UserPreferences preferences = preferences_->current();
  if (task != nullptr) {
    task->style = preferences.style_preference;
    task->length_hint = preferences.length_hint;
  }
  common::log::write("[runtime] rewrite candidate_terms count=0 domain={} scene={} via=long_press_skip", domain, scene);

  const ShortRewriteInputs inputs{.trace_id = task ? task->trace_id : std::string{},
                                  .raw_asr = std::move(text),
                                  .aliased = std::move(aliased.text),
                                  .cleaned = std::move(cleaned),
                                  .route = route,
                                  .focus = task ? task->focus : core::FocusSnapshot::default_snapshot(),
                                  .alias_candidates = std::move(aliased.candidates)};
  const bool rollout = text_.rollout && core::read_rollout_short_press_model_first(*text_.rollout);
  core::RewriteIntent request = build_long_rewrite_intent(inputs, preferences, rollout, task != nullptr);
  std::string fallback = request.base_result;
  LongRewriteJob job{text_.organizer, std::move(request), voice_base_url(), std::move(fallback), command_tx_};
  (void)environment_.async_runtime.spawn(run_long_rewrite(std::move(job)));
}

}  // namespace talvoro::app
