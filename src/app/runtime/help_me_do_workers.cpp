/*
 * Coroutines that answer a help-me-do instruction and tie the outcome to its task id. The local
 * answer and the remote request both end by sending one command to the runtime, so the caller gets
 * its reply there and not from the awaitable. The watchdog sends no command: it sleeps, looks the
 * task up in the shared task manager, and marks it failed if a deadline has passed. The helpers at
 * the top hold the parts that must work alike for both deadlines and turn missing credentials into
 * a normal error.
 */
#include "app/runtime/help_me_do_workers.hpp"

#include <utility>

#include "app/read_model/event_payloads.hpp"
#include "app/runtime/help_me_do_routes.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/help_me_do_client/help_me_do_call.hpp"

namespace talvoro::app::help_me_do {
namespace {

// A task the manager no longer holds counts as not running, just like one that has ended, so the
// watchdog leaves both alone.
bool still_running(const core::HelpMeDoTaskManager& tasks, const std::string& task_id) {
  const std::optional<core::HelpMeDoTask> task = tasks.get(task_id);
  return task && task->status == core::HelpMeDoTaskStatus::Running;
}

void fail_agent_task(core::HelpMeDoTaskManager& tasks, const framework::AppHandle& app, const std::string& task_id,
                     std::string message) {
  // Only a task returned by mark_failed leads to an event. The counters are read after the
  // marking, so the pages get the task and the totals as they stand after the failure.
  const std::optional<core::HelpMeDoTask> failed =
      tasks.mark_failed(task_id, core::HelpMeDoFailure{std::string(kAgentTimeoutCode), std::move(message)});
  if (failed) {
    // Nobody is left to tell of a failed emit.
    (void)app.emit("help_me_do_task_upsert",
                   to_json(HelpMeDoTaskUpsertPayload{core::SafeHelpMeDoTask::from(*failed), tasks.counters()}));
  }
}

// `services` is a reference into the caller's coroutine frame. That holds because call_help_me_do
// awaits this at once; run detached, it could outlive what it refers to.
boost::asio::awaitable<core::HelpMeDoOutcome> ask_service(const RemoteRequestServices& services,
                                                          core::HelpMeDoRequest request) {
  // Missing credentials become an ordinary error outcome, which call_help_me_do reports as a
  // failure with the fallback text, so the task still gets an answer. The check also guards the
  // dereference below.
  if (!services.credentials) {
    co_return std::unexpected(core::help_me_do_client::client_build_error("no voice proxy credentials"));
  }
  co_return co_await core::help_me_do_client::call_help_me_do(services.network, *services.credentials,
                                                              services.voice_base_url, std::move(request));
}

}  // namespace

boost::asio::awaitable<void> post_local_answer(core::RuntimeCommandSender runtime, std::string trace_id,
                                               std::string task_id, std::string text) {
  common::log::write("[help-me-do] local placeholder trace={} task={}", trace_id, task_id);
  // Named before the await: g++ 12 destroys a braced temporary inside a co_await expression twice.
  core::RuntimeCommand answer = core::worker::HelpMeDoCompleted{.task_id = std::move(task_id),
                                                                .text = std::move(text),
                                                                .provider = "local_placeholder",
                                                                .model = "unimplemented_capability",
                                                                .duration_ms = 0,
                                                                .needs_card = true};
  (void)co_await runtime.send(std::move(answer));
}

// The shared pointer keeps the task manager alive through the sleeps, but `timers` is only a
// reference and must outlive this coroutine, which can run for 300 s.
boost::asio::awaitable<void> watch_agent_takeover(common::Timers& timers, std::shared_ptr<core::HelpMeDoTaskManager> tasks,
                                                  framework::AppHandle app, std::string task_id) {
  co_await timers.sleep_for(kAgentAcknowledgeLimit);
  // The task may have ended during the sleep; a finished one must not be turned into a failure.
  if (!still_running(*tasks, task_id)) {
    co_return;
  }
  // Looked at once, at the 60 s mark: an acknowledgement at 5 s and one at 59 s count the same,
  // and a later one comes too late.
  if (!tasks->is_agent_acknowledged(task_id)) {
    common::log::write(
        "[help-me-do] takeover NOT acknowledged within {}s — card never engaged, fail ERR_AGENT_TIMEOUT (task={})",
        kAgentAcknowledgeLimit.count(), task_id);
    fail_agent_task(*tasks, app, task_id, "Agent 未接手任务");
    co_return;
  }
  common::log::write("[help-me-do] takeover acknowledged, extending deadline to {}s run cap (task={})",
                     kAgentRunLimit.count(), task_id);
  // Sleeps the remaining 300 - 60 = 240 s, so the cap counts from the start of the watch and not
  // from the acknowledgement. A task taken at 50 s has 250 s left to finish.
  co_await timers.sleep_for(kAgentRunLimit - kAgentAcknowledgeLimit);
  if (!still_running(*tasks, task_id)) {
    co_return;
  }
  common::log::write("[help-me-do] takeover exceeded {}s run cap — fail ERR_AGENT_TIMEOUT (task={})",
                     kAgentRunLimit.count(), task_id);
  fail_agent_task(*tasks, app, task_id, "Agent 运行超时");
}

boost::asio::awaitable<void> call_help_me_do(RemoteRequestServices services, core::HelpMeDoRequest request,
                                             std::string base_result, bool replace_selection_candidate) {
  common::log::write("[help-me-do] start trace={} task={} instruction_len={}", request.trace_id, request.task_id,
                     request.instruction.size());
  // Copied before `request` is moved away, because both replies below need the id.
  std::string task_id = request.task_id;
  core::HelpMeDoOutcome outcome = co_await ask_service(services, std::move(request));
  if (outcome) {
    common::log::write("[help-me-do] 成功: provider={}, model={}, dur={}ms, text_len={}", outcome->provider,
                       outcome->model, outcome->duration_ms, outcome->text.size());
    core::RuntimeCommand completed =
        core::worker::HelpMeDoCompleted{.task_id = std::move(task_id),
                                        .text = std::move(outcome->text),
                                        .provider = std::move(outcome->provider),
                                        .model = std::move(outcome->model),
                                        .duration_ms = outcome->duration_ms,
                                        .needs_card = outcome->needs_card || replace_selection_candidate};
    (void)co_await services.runtime.send(std::move(completed));
    co_return;
  }
  ErrorParts error = parse_error_string(outcome.error());
  // Logged before the moves below empty the strings. This length counts characters while text_len
  // above comes from size(), so a two-character Chinese text is 2 here and would be 6 there.
  common::log::write("[help-me-do] failed: code={}, message_len={}, fallback=base_result", error.code,
                     common::utf8::char_count(error.message));
  core::RuntimeCommand failed = core::worker::HelpMeDoFailed{.task_id = std::move(task_id),
                                                             .fallback_text = std::move(base_result),
                                                             .code = std::move(error.code),
                                                             .message = std::move(error.message)};
  (void)co_await services.runtime.send(std::move(failed));
}

}  // namespace talvoro::app::help_me_do
