// The short dictation pipeline: a recognised text under 80 characters is routed by the application
// that had the focus, given the dictionary's aliases and cleaned by the local rule engine; then either
// pasted at once or rewritten by the service, whose worker reports back as `ShortOrganized`. Whatever
// the service does, the user gets text: a failed, slow or empty rewrite falls back to the local text.

#include <chrono>
#include <memory>
#include <utility>

#include "app/runtime/app_runtime.hpp"
#include "app/runtime/short_press_rules.hpp"
#include "app/runtime/text_pipeline_parts.hpp"
#include "common/enum_words.hpp"
#include "common/utf8.hpp"

namespace talvoro::app {
namespace {

// What a rewrite worker holds: its own copies, nothing of the runtime. Built as a named object before the
// worker is called: g++ 12 destroys an aggregate temporary handed to a coroutine twice.
struct RewriteJob {
  // May be null; the legacy worker tests it before the call and then reports the service as
  // unavailable.
  std::shared_ptr<core::Organizer> organizer;
  core::RewriteIntent request;
  std::string base_url;
  // The text sent back when the rewrite fails or comes back blank.
  std::string fallback;
  core::RuntimeCommandSender sender;
  // A reference, unlike the other members, so the clock has to outlive the detached worker.
  const common::Clock& clock;
};

// Uses the steady clock, so a change of the wall clock does not distort the result. The cast drops
// fractions of a millisecond, and since must not lie in the future, or the negative difference
// would wrap to a huge unsigned number.
std::uint64_t elapsed_ms(const common::Clock& clock, std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - since).count());
}

bool blank(std::string_view text) { return common::utf8::trim(text).empty(); }

// Moves the trace id and the fallback out of the job, so it can serve a job only once. Provider
// and prompt version keep their defaults, as no service text is used.
core::worker::ShortOrganized fallback_result(RewriteJob& job) {
  return core::worker::ShortOrganized{.trace_id = std::move(job.request.trace_id), .text = std::move(job.fallback)};
}

// A full queue delays the result; a closed one drops it. The command is named before it is sent: g++ 12
// destroys a temporary inside a co_await expression twice.
boost::asio::awaitable<void> post_result(const core::RuntimeCommandSender& sender, core::worker::ShortOrganized result) {
  core::RuntimeCommand command(std::move(result));
  co_await post_worker_result(sender, std::move(command));
}

// The job is taken by value so that the coroutine frame owns it across suspensions; a reference
// would dangle once the spawning handler returns. Each of the three branches fills the result, and
// the single post at the end sends it.
boost::asio::awaitable<void> run_model_first_rewrite(RewriteJob job) {
  const auto started = job.clock.steady_now();
  core::OrganizeResult reply = co_await organize_or_unavailable(job.organizer, job.request, job.base_url);
  const std::uint64_t organize_ms = elapsed_ms(job.clock, started);
  core::worker::ShortOrganized result;
  if (!reply) {
    common::log::write(
        "[runtime] PR8-S3 model-first short rewrite failed: {}; fallback clean_short_press, organize_ms={}",
        reply.error(), organize_ms);
    result = fallback_result(job);
  } else if (blank(reply->text)) {
    common::log::write(
        "[runtime] PR8-S3 model-first short rewrite returned empty; fallback clean_short_press, organize_ms={}",
        organize_ms);
    result = fallback_result(job);
  } else {
    common::log::write(
        "[runtime] PR8-S3 model-first 短按成功: provider={}, version={}, output_kind={}, text_len={}, organize_ms={}",
        reply->provider, reply->prompt_version, reply->output_kind.value_or("text"),
        common::utf8::char_count(reply->text), organize_ms);
    // The reply's strings are moved out only after the log line has read them. The route marker is
    // set for a rewritten text but not for a fallback.
    result = core::worker::ShortOrganized{.trace_id = std::move(job.request.trace_id),
                                          .text = std::move(reply->text),
                                          .provider = std::move(reply->provider),
                                          .prompt_version = std::move(reply->prompt_version),
                                          .route_marker = std::string("model_first")};
  }
  co_await post_result(job.sender, std::move(result));
}

boost::asio::awaitable<void> run_legacy_rewrite(RewriteJob job) {
  // Starts out as an error, so a missing organizer takes the same fallback path as a failed call.
  core::OrganizeResult reply = std::unexpected(std::string(kRewriteServiceUnavailable));
  if (job.organizer) {
    reply = co_await job.organizer->organize_with_timeout(job.request, job.base_url, kLegacyRewriteTimeoutMs, false);
  }
  core::worker::ShortOrganized result;
  if (!reply) {
    common::log::write("[runtime] Slice 5: short rewrite failed or timed out: {}; fallback RuleEngine-lite",
                       reply.error());
    result = fallback_result(job);
  } else if (blank(reply->text)) {
    common::log::line("[runtime] Slice 5: legacy short rewrite returned empty; fallback RuleEngine-lite");
    result = fallback_result(job);
  } else {
    common::log::write("[runtime] Slice 5: 短按 LLM 成功: provider={}, version={}, text_len={}", reply->provider,
                       reply->prompt_version, common::utf8::char_count(reply->text));
    result = core::worker::ShortOrganized{.trace_id = std::move(job.request.trace_id),
                                          .text = std::move(reply->text),
                                          .provider = std::move(reply->provider),
                                          .prompt_version = std::move(reply->prompt_version)};
  }
  co_await post_result(job.sender, std::move(result));
}

std::size_t chars_of(const std::optional<std::string>& text) { return text ? common::utf8::char_count(*text) : 0; }

}  // namespace

// Ends in one of two ways: a local text is completed at once, or a worker is spawned and the
// handler returns before the rewrite is done. The current task may be missing, so each use of it
// is checked.
boost::asio::awaitable<void> AppRuntime::handle_short_press_pipeline(std::string text) {
  core::TaskContext* task = coordinator_.current();
  if (task != nullptr) {
    task->asr_end_at = common::now_iso(environment_.clock);
  }
  const core::RouteDecision route = current_route();
  if (task != nullptr) {
    task->route = route;
  }
  const std::string_view domain = common::variant_name(route.domain);
  const std::string_view scene = common::variant_name(route.scene);

  // Aliases are applied before counting and cleaning, so the later steps all work on the
  // dictionary's spelling.
  AliasPass aliased = apply_dictionary_aliases_for_domain(text, "short_press", route.domain);
  if (aliased.replacements > 0) {
    common::log::write("[dictionary] alias_applied stage=short_press domain={} replacements={}", domain,
                       aliased.replacements);
  }
  // Counted after the aliases, so a replacement that changes the length can also change the legacy
  // route: a 3-character alias replaced by an 8-character term adds 5.
  const std::size_t chars = common::utf8::char_count(aliased.text);
  // Without a rule engine the input passes through unchanged, so the steps below need no check of
  // their own.
  const auto clean = [this](std::string_view input) {
    return text_.rule_engine ? text_.rule_engine->clean_short_press(input) : std::string(input);
  };

  // Keeps the recognised text from before the aliases next to the aliased one. Both sources are
  // moved from here, so the steps below have to read inputs instead of text or aliased.
  ShortRewriteInputs inputs{.trace_id = task ? task->trace_id : std::string{},
                            .raw_asr = std::move(text),
                            .aliased = std::move(aliased.text),
                            .cleaned = {},
                            .route = route,
                            .focus = task ? task->focus : core::FocusSnapshot::default_snapshot(),
                            .alias_candidates = std::move(aliased.candidates)};

  // A missing rollout selects the legacy branch.
  const bool model_first = text_.rollout && core::read_rollout_short_press_model_first(*text_.rollout);
  // The legacy branch leaves the pending context read alone and passes no context signals to the
  // request.
  if (!model_first) {
    const ShortPressRoute decision = legacy_short_press_route(chars, route);
    if (decision == ShortPressRoute::LocalRuleEngine) {
      common::log::write("[runtime] Slice 5: 短按本地直出: chars={}, domain={}, scene={}, decision={}", chars, domain,
                         scene, common::variant_name(decision));
      std::string cleaned = clean(inputs.aliased);
      co_await complete_short_press_with_text(std::move(cleaned));
      co_return;
    }
    inputs.cleaned = clean(inputs.aliased);
    const core::UserPreferences preferences = preferences_->current();
    common::log::write("[runtime] rewrite candidate_terms count=0 domain={} scene={} via=legacy_skip", domain, scene);
    core::RewriteIntent request = build_short_rewrite_intent(inputs, preferences, false, std::nullopt);
    std::string base_url = voice_base_url();
    common::log::write("[runtime] Slice 5: legacy short rewrite start: chars={}, domain={}, scene={}, timeout=2s",
                       chars, domain, scene);
    // Everything the worker needs, including the fallback text, is worked out here, because it has
    // no way back into the runtime's state. The handle from spawn is dropped; the result comes
    // back only through command_tx_.
    RewriteJob job{text_.organizer, std::move(request), std::move(base_url), short_press_fallback_text(inputs),
                   command_tx_, environment_.clock};
    (void)environment_.async_runtime.spawn(run_legacy_rewrite(std::move(job)));
    co_return;
  }

  inputs.cleaned = clean(inputs.aliased);
  // Waits for the read started for this trace. A failed or mismatched read gives a failed context
  // instead of stopping the pipeline.
  const platform::UiaContext context = co_await take_pending_context_read();
  log_uia_context("[runtime] uia_context", context);
  if (context.probe != platform::UiaProbeSource::TextPattern) {
    common::log::write("[runtime] context source=None (uia_probe={}; cache used only for local dedup)",
                       common::variant_name(context.probe));
  } else {
    common::log::write("[runtime] context source=UiaText mode={}", common::variant_name(context.mode));
  }
  TextPatternContext caret = extract_text_pattern_context(context);
  std::optional<core::RewriteContextSignals> signals;
  // Text before the cursor does not create signals by itself; it goes along only when there is
  // text after the cursor or a selection. With before "a" and the other two absent, signals stays
  // empty, though the task may still record "a" below.
  if (caret.after || caret.selected) {
    if (caret.before) {
      common::log::write("[runtime] cursor_before_text len={}cp app={} via=model_first", chars_of(caret.before),
                         inputs.focus.app_name);
    }
    signals = core::RewriteContextSignals{caret.before, caret.after, caret.selected};
  }
  // Looked up again because other work could run during the wait above and end or replace the
  // task; the earlier pointer may no longer be valid.
  task = coordinator_.current();
  if (task != nullptr) {
    // On a TextPattern read even an absent text is assigned, which clears an older value. The text
    // after the cursor is overwritten only when there is one.
    if (context.probe == platform::UiaProbeSource::TextPattern) {
      task->cursor_before_text = caret.before;
    }
    if (caret.after) {
      task->cursor_after_text = caret.after;
    }
  }

  if (should_bypass_rewrite_ultra_short(text_.ultra_short_bypass, ShortPressRoute::ModelFirstLlm, inputs.aliased,
                                        route.domain, route.scene)) {
    // Eligibility is judged on the aliased text but the output is made from the cleaned one, which
    // can be blank after cleaning. Such a text goes on to the checks below rather than ending the
    // task with nothing to paste.
    if (blank(inputs.cleaned)) {
      common::log::line("[runtime] ultra_short_bypass eligible but base_result empty; fallback to model-first");
    } else {
      std::string final_text = polish_ultra_short_bypass_text(inputs.cleaned);
      common::log::write("[runtime] ultra_short_bypass hit: chars={}, domain={}, scene={}, "
                         "provider=local_ultra_short_bypass, text_len={}",
                         chars, domain, scene, common::utf8::char_count(final_text));
      co_await complete_short_press_with_text(std::move(final_text));
      co_return;
    }
  }
  // Tried second, so a text that fits both bypasses takes the ultra-short one unless its cleaned
  // form was blank. The text to paste comes from the rule itself, not from inputs.cleaned.
  if (std::optional<std::string> confirmation = should_bypass_english_confirmation(
          text_.ultra_short_bypass, ShortPressRoute::ModelFirstLlm, inputs.aliased, route.domain, route.scene)) {
    common::log::write("[runtime] ultra_short_bypass hit: chars={}, domain={}, scene={}, "
                       "provider=local_english_confirmation_bypass, text_len={}",
                       chars, domain, scene, common::utf8::char_count(*confirmation));
    co_await complete_short_press_with_text(std::move(*confirmation));
    co_return;
  }

  // One copy of the preferences serves both the task's record and the request, so the two agree.
  const core::UserPreferences preferences = preferences_->current();
  task = coordinator_.current();
  if (task != nullptr) {
    task->style = preferences.style_preference;
    task->length_hint = preferences.length_hint;
  }
  common::log::write("[runtime] rewrite candidate_terms count=0 domain={} scene={} via=short_model_first", domain,
                     scene);
  core::RewriteIntent request = build_short_rewrite_intent(inputs, preferences, true, std::move(signals));
  std::string base_url = voice_base_url();
  common::log::write("[runtime] PR8-S3 model-first 短按: chars={}, domain={}, scene={}", chars, domain, scene);
  // Stamped only on this path; the legacy branch starts its worker without setting the time.
  if (task != nullptr) {
    task->organize_start_at = common::now_iso(environment_.clock);
  }
  // The fallback comes from the same inputs as the request, so the worker can answer a failed
  // rewrite on its own.
  RewriteJob job{text_.organizer, std::move(request), std::move(base_url), short_press_fallback_text(inputs),
                 command_tx_, environment_.clock};
  (void)environment_.async_runtime.spawn(run_model_first_rewrite(std::move(job)));
}

// The common end of the paths that need no service. Empty text, which cleaning can leave behind,
// ends the task here and nothing is injected.
boost::asio::awaitable<void> AppRuntime::complete_short_press_with_text(std::string text) {
  if (text.empty()) {
    common::log::line("[runtime] cleaned text is empty");
    end_task_with_empty_text();
    co_return;
  }
  co_await handle_inject_and_complete(std::move(text));
}

boost::asio::awaitable<platform::UiaContext> AppRuntime::take_pending_context_read() {
  // The member is emptied before any check, so a read is used at most once and cannot be taken for
  // a later recording.
  std::optional<PendingContextRead> pending = std::exchange(pending_context_read_, std::nullopt);
  const core::TaskContext* task = coordinator_.current();
  // A read of another trace is dropped unawaited: it runs to its end and its result is discarded.
  if (!pending || task == nullptr || pending->trace_id != task->trace_id) {
    co_return platform::UiaContext::failed();
  }
  // The read now lives in this coroutine's frame, so storing a new pending read during the wait
  // does not disturb it.
  common::TaskOutcome<platform::UiaContext> read = co_await pending->read.join();
  if (!read) {
    co_return platform::UiaContext::failed();
  }
  co_return std::move(*read);
}

// Starts from an unchanged copy of the text and returns it when the dictionary is missing or
// yields no result, so the caller can use pass.text without a check.
AppRuntime::AliasPass AppRuntime::apply_dictionary_aliases_for_domain(std::string_view text, std::string_view stage,
                                                                      core::Domain domain) const {
  AliasPass pass{.text = std::string(text), .replacements = 0, .candidates = {}};
  if (!recording_.dictionary) {
    return pass;
  }
  // Declared outside the inner block because the block's end releases the read access; the result
  // has to outlive it, while the moving and logging need no access to the dictionary.
  std::optional<core::AliasApplication> applied;
  {
    auto dictionary = recording_.dictionary->read();
    // Two things can be missing: the outcome of the read and the dictionary it leads to. The first
    // test has to come first, as the second dereferences it.
    if (!dictionary || !**dictionary) {
      return pass;
    }
    applied = (**dictionary)->apply_aliases_for_domain_guarded(domain, text);
  }
  if (!applied) {
    return pass;
  }
  pass.text = std::move(applied->text);
  pass.replacements = applied->replacements;
  // Candidates are handed on beside the text for the rewrite request and are not counted in
  // replacements.
  for (core::AliasCandidate& candidate : applied->candidates) {
    pass.candidates.push_back(
        core::RewriteDictionaryAliasCandidate{.alias = std::move(candidate.alias), .term = std::move(candidate.term)});
  }
  if (!pass.candidates.empty()) {
    common::log::write("[dictionary] alias_prompt_candidates stage={} domain={} direct={} risky_count={}", stage,
                       common::variant_name(domain), pass.replacements, pass.candidates.size());
  }
  return pass;
}

}  // namespace talvoro::app
