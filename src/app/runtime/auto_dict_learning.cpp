#include "app/runtime/auto_dict_learning.hpp"

#include <exception>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/read_model/event_payloads.hpp"
#include "app/runtime/auto_dict_checks.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/async_runtime/run_blocking.hpp"
#include "core/auto_dict_analyze_client/analyze_call.hpp"
#include "core/auto_dict_analyze_client/learned_alias.hpp"
#include "core/injector/focus_rules.hpp"
#include "core/inject_context_cache/sensitive_window.hpp"

namespace talvoro::app::auto_dict {
namespace {

using core::auto_dict_analyze_client::AnalyzeOutcome;
using core::auto_dict_analyze_client::CandidateLabel;

// "Some(\"…\")" or "None", escaped: the reason code comes from the service.
std::string optional_debug(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({:?})", *text) : std::string("None");
}

// What one candidate's log lines name.
struct Position {
  const Trigger& trigger;
  const core::InjectionRecord& candidate;
  std::size_t index;
  std::size_t count;

  CandidateLabel label() const {
    return CandidateLabel{trigger.word, candidate.focus.app_name, index, count, candidate.trace_id};
  }
};

void log_skip(std::string_view reason, std::string_view stage, const Position& at) {
  common::log::write("[auto_dict_skip] reason={} stage={} trigger={} app={} candidate={}/{} trace={}", reason, stage,
                     at.trigger.word, at.candidate.focus.app_name, at.index, at.count, at.candidate.trace_id);
}

boost::asio::awaitable<AnalyzeOutcome> analyze(const LearningServices& services, core::AnalyzeRequest request) {
  if (!services.credentials) {
    co_return std::unexpected(core::auto_dict_analyze_client::AnalyzeCallError{"build_client", "no voice credentials"});
  }
  co_return co_await core::auto_dict_analyze_client::call_analyze(services.network, *services.credentials,
                                                                  services.voice_base_url, std::move(request));
}

// Whether the term may take one of the learning slots of the last 60 s. A poisoned limiter refuses.
bool take_rate_slot(const LearningServices& services) {
  if (!services.rate_limit) {
    return false;
  }
  auto limiter = services.rate_limit->lock();
  return limiter && (*limiter)->check_and_record();
}

enum class Next { NextCandidate, Stop };

// The write and what it leads to.
boost::asio::awaitable<Next> write_term(const LearningServices& services, const Position& at, std::string term,
                                        std::string alias) {
  auto job = [dictionary = services.user_dictionary, term, alias] {
    return dictionary->add_auto_entry_blocking(term, alias);
  };
  std::optional<std::expected<core::AutoDictionaryWriteResult, std::string>> written;
  try {
    written = co_await core::async_runtime::run_blocking(services.blocking_pool, std::move(job));
  } catch (const std::exception&) {
    written.reset();
  }
  if (!written) {
    common::log::write(
        "[auto_dict_skip] reason=spawn_join_err stage=write trigger={} app={} candidate={}/{} panicked={} trace={}",
        at.trigger.word, at.candidate.focus.app_name, at.index, at.count, true, at.candidate.trace_id);
    co_return Next::Stop;
  }
  if (!*written) {
    common::log::write(
        "[auto_dict_skip] reason=write_err stage=write trigger={} app={} candidate={}/{} err_class={} trace={}",
        at.trigger.word, at.candidate.focus.app_name, at.index, at.count, write_error_class(written->error()),
        at.candidate.trace_id);
    co_return Next::NextCandidate;
  }
  const core::AutoDictionaryWriteResult& result = **written;
  if (const auto* learned = std::get_if<core::auto_dictionary_write::Learned>(&result)) {
    common::log::write("[auto_dict] learned: id={}, term_len={} trigger={} app={} candidate={}/{} trace={}",
                       learned->entry.id, common::utf8::char_count(learned->entry.term), at.trigger.word,
                       at.candidate.focus.app_name, at.index, at.count, at.candidate.trace_id);
    const AutoDictLearnedPayload payload{learned->entry.id, std::move(alias), std::move(term)};
    if (auto emitted = services.app.emit("auto_dict_learned", to_json(payload)); !emitted) {
      common::log::write("[runtime] emit auto-dict learned failed: {}", emitted.error());
    }
  } else if (const auto* appended = std::get_if<core::auto_dictionary_write::AliasAppended>(&result)) {
    common::log::write(
        "[auto_dict] alias_appended: id={}, term_len={} alias_count={} trigger={} app={} candidate={}/{} trace={}",
        appended->entry.id, common::utf8::char_count(appended->entry.term), appended->entry.aliases.size(),
        at.trigger.word, at.candidate.focus.app_name, at.index, at.count, at.candidate.trace_id);
  } else {
    log_skip("term_already_exists_or_alias_duplicate", "write", at);
  }
  co_return Next::Stop;
}

// One candidate from the safeguard to the write.
boost::asio::awaitable<Next> learn_from(const LearningServices& services, const Position& at,
                                        const std::string& current_text) {
  const core::InjectionRecord& candidate = at.candidate;
  if (const auto reason = auto_dict_safeguard_check(current_text, candidate.inserted_text, candidate.cursor_before,
                                                    candidate.cursor_after)) {
    log_skip(*reason, "safeguard", at);
    co_return safeguard_stops_loop(*reason) ? Next::Stop : Next::NextCandidate;
  }

  // Named before the await: g++ 12 destroys a braced temporary inside a co_await expression twice.
  core::AnalyzeRequest request{.trace_id = candidate.trace_id,
                               .app_name = candidate.focus.app_name,
                               .window_title = candidate.focus.window_title,
                               .original_inserted_text = candidate.inserted_text,
                               .current_input_text = current_text,
                               .cursor_before = candidate.cursor_before,
                               .cursor_after = candidate.cursor_after,
                               .trigger_reason = std::string(at.trigger.request_reason())};
  const AnalyzeOutcome reply = co_await analyze(services, std::move(request));
  if (!reply) {
    common::log::write(
        "[auto_dict_skip] reason=proxy_call_failed stage=presend trigger={} app={} candidate={}/{} err_class={} "
        "trace={}",
        at.trigger.word, candidate.focus.app_name, at.index, at.count, reply.error().err_class, candidate.trace_id);
    co_return Next::NextCandidate;
  }
  common::log::write(
      "[auto_dict_model] learn={} term_len={} alias_count={} confidence_bucket={} reason_code={} candidate={}/{} "
      "trace={}",
      reply->learn, reply->term ? common::utf8::char_count(*reply->term) : 0, reply->aliases.size(),
      confidence_bucket(reply->confidence), optional_debug(reply->reason_code), at.index, at.count,
      candidate.trace_id);

  auto term = core::auto_dict_analyze_client::validate_term_locally(*reply, kMinConfidence);
  if (!term) {
    log_skip(fmt::format("local_validate_{}", term.error()), "presend", at);
    co_return Next::NextCandidate;
  }
  // An alias the edit does not show would rewrite the user's later dictations wrongly: nothing is learned.
  auto alias = core::auto_dict_analyze_client::check_learned_alias(*term, reply->aliases, candidate.inserted_text,
                                                                   current_text, at.label());
  if (!alias) {
    co_return Next::NextCandidate;
  }
  if (!take_rate_slot(services)) {
    log_skip("rate_limited", "presend", at);
    co_return Next::Stop;
  }
  if (!services.user_dictionary) {
    log_skip("user_dict_service_none", "presend", at);
    co_return Next::Stop;
  }
  co_return co_await write_term(services, at, std::move(*term), std::move(*alias));
}

}  // namespace

std::string_view Trigger::request_reason() const { return keyboard ? "keyboard_send_intent" : "quillora_send_action"; }

boost::asio::awaitable<bool> focus_still_matches_for_snapshot(FieldReads reads, core::FocusSnapshot snapshot) {
  const core::FocusSnapshot current = co_await frontmost_or_empty(std::move(reads.focus));
  co_return core::focus_matches_target(current, snapshot) && !core::is_sensitive_focus(current);
}

boost::asio::awaitable<std::optional<std::string>> read_field_text(FieldReads reads) {
  if (!reads.text) {
    co_return std::nullopt;
  }
  std::optional<std::string> text = co_await reads.text->read_full_text_from_window();
  if (text && common::utf8::trim(*text).empty()) {
    text.reset();
  }
  co_return text;
}

boost::asio::awaitable<void> delayed_field_snapshot(FieldReads reads, core::FocusSnapshot focus,
                                                    core::RuntimeCommandSender runtime) {
  co_await reads.focus.timers->sleep_for(kSnapshotDelay);
  if (!co_await focus_still_matches_for_snapshot(reads, focus)) {
    co_return;
  }
  std::optional<std::string> text = co_await read_field_text(reads);
  if (!text || !co_await focus_still_matches_for_snapshot(reads, focus)) {
    co_return;
  }
  core::RuntimeCommand snapshot = core::internal::AutoDictCacheSnapshot{std::move(focus), std::move(*text)};
  (void)co_await runtime.send(std::move(snapshot));
}

boost::asio::awaitable<void> handle_auto_dict_send_intent_cached(FieldReads reads, LearningServices services,
                                                                 std::vector<core::InjectionRecord> candidates,
                                                                 std::optional<std::string> cached,
                                                                 core::FocusSnapshot focus) {
  const bool pre_focus_ok = co_await focus_still_matches_for_snapshot(reads, focus);
  std::optional<std::string> live;
  if (pre_focus_ok) {
    live = co_await read_field_text(reads);
    if (live && !co_await focus_still_matches_for_snapshot(reads, focus)) {
      live.reset();  // read from a window the user had already left
    }
  }
  const bool live_used = live.has_value();
  auto picked = pick_send_intent_text(std::move(live), std::move(cached));
  if (!picked) {
    common::log::write(
        "[auto_dict_skip] reason=no_snapshot_after_send_intent stage=send_intent app={} pre_focus_ok={} live_used={}",
        focus.app_name, pre_focus_ok, live_used);
    co_return;
  }
  auto& [text, source] = *picked;

  co_await reads.focus.timers->sleep_for(kSendSettleDelay);
  std::optional<std::string> after_send;
  if (co_await focus_still_matches_for_snapshot(reads, focus)) {
    after_send = co_await read_field_text(reads);
  }
  if (!keyboard_send_intent_allows_auto_dict(text, after_send)) {
    common::log::write(
        "[auto_dict_skip] reason=enter_did_not_submit stage=send_intent app={} text_source={} candidate_count={}",
        focus.app_name, source, candidates.size());
    co_return;
  }
  common::log::write(
      "[auto_dict_track] reason=send_intent_snapshot stage=send_intent app={} text_source={} pre_focus_ok={} "
      "candidate_count={}",
      focus.app_name, source, pre_focus_ok, candidates.size());
  Trigger keyboard{std::string(kKeyboardSendTrigger), true};
  co_await iterate_auto_dict_candidates(std::move(candidates), std::move(text), std::move(keyboard),
                                        std::move(services));
}

boost::asio::awaitable<void> iterate_auto_dict_candidates(std::vector<core::InjectionRecord> candidates,
                                                          std::string current_text, Trigger trigger,
                                                          LearningServices services) {
  const std::size_t count = candidates.size();
  for (std::size_t index = 0; index < count; ++index) {
    const Position at{trigger, candidates[index], index, count};
    if (co_await learn_from(services, at, current_text) == Next::Stop) {
      co_return;
    }
  }
  common::log::write("[auto_dict_skip] reason=all_candidates_exhausted stage=dispatch trigger={} app={} candidate_count={}",
                     trigger.word, count > 0 ? candidates.front().focus.app_name : std::string(), count);
}

}  // namespace talvoro::app::auto_dict
