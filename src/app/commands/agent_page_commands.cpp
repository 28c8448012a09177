// The agent page's side of a help-me-do task: with the agent take-over on, the runtime leaves the task
// running for the page, which reads the task's input (acknowledging the take-over, which the runtime's
// hand-over watchdog looks at), works against the agent proxy and reports how it ended.

#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/commands/agent_proxy_base.hpp"
#include "app/commands/help_me_do_commands.hpp"
#include "app/commands/help_me_do_events.hpp"
#include "app/read_model/app_services.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;
using common::json::optional_json;

enum class AgentOutcome { Succeeded, Failed, Aborted };

// Matches the exact lower-case words; other text is an error, which the caller returns before it
// looks up the task.
std::expected<AgentOutcome, std::string> parse_outcome(const std::string& status) {
  if (status == "succeeded") return AgentOutcome::Succeeded;
  if (status == "failed") return AgentOutcome::Failed;
  if (status == "aborted") return AgentOutcome::Aborted;
  return std::unexpected(fmt::format("invalid status: {} (expected succeeded | failed | aborted)", status));
}

Json context_block_json(const core::HelpMeDoContextBlock& block) {
  Json json = Json::object();
  json["id"] = block.id;
  json["role"] = block.role;
  json["source"] = block.source;
  json["text"] = block.text;
  json["captured_at"] = block.captured_at;
  json["chars"] = block.chars;
  json["truncated"] = block.truncated;
  return json;
}

// Builds the page's view of the task. Context blocks keep their order, and a task without a focus
// gets an explicit null, so target_focus_app_name is present either way.
Json agent_input_json(const core::HelpMeDoTask& task) {
  Json blocks = Json::array();
  for (const core::HelpMeDoContextBlock& block : task.context_blocks) {
    blocks.push_back(context_block_json(block));
  }
  Json json = Json::object();
  json["task_id"] = task.task_id;
  json["instruction"] = task.instruction;
  json["trace_id"] = task.trace_id;
  json["source_kind"] = std::string(common::to_word(task.source_kind));
  json["intent_hint"] = optional_json(task.intent_hint);
  json["context_blocks"] = std::move(blocks);
  json["target_focus_app_name"] = task.focus ? Json(task.focus->app_name) : Json(nullptr);
  return json;
}

// An answer about the user's selected text is not kept; only its length is.
bool answers_about_selection(const core::HelpMeDoTask& task) {
  return task.diagnostics && task.diagnostics->primary_material == "selected_text";
}

// The result has two levels: an error means the page's report is incomplete and nothing was
// recorded, while an empty optional comes from the manager and is reported by the caller as a task
// that was not found.
std::expected<std::optional<core::HelpMeDoTask>, std::string> record_success(core::HelpMeDoTaskManager& tasks,
                                                                             const core::HelpMeDoTask& task,
                                                                             const CommandCall& call) {
  const auto& text = call.optional_text("text");
  // Checked before anything is marked, so a report without text leaves the task's state as it was.
  if (!text) {
    return std::unexpected(std::string("succeeded status requires text"));
  }
  // Missing details do not block the report: provider falls back to "agent", the duration to 0,
  // and the model stays empty.
  std::string provider = call.optional_text("provider").value_or("agent");
  std::optional<std::string> model = call.optional_text("model");
  const std::uint64_t duration_ms = call.optional_u64("durationMs").value_or(0);
  if (answers_about_selection(task)) {
    // Passes on the answer's length, provider, model and duration, but not the text itself.
    return tasks.mark_succeeded_with_safe_result(
        task.task_id,
        core::HelpMeDoSafeAnswer{common::utf8::char_count(*text), std::move(provider), std::move(model), duration_ms});
  }
  return tasks.mark_succeeded(task.task_id,
                              core::HelpMeDoAnswer{*text, std::move(provider), std::move(model), duration_ms});
}

}  // namespace

framework::PageReplyValue get_help_me_do_agent_input(CommandCall& call) {
  core::HelpMeDoTaskManager& tasks = *call.services().help_me_do_tasks;
  const std::string& task_id = call.text("taskId");
  const auto task = tasks.get(task_id);
  // The lookup comes before the acknowledgement, so an unknown id is answered with an error and
  // acknowledges nothing.
  if (!task) {
    return std::unexpected(task_not_found(task_id));
  }
  // Whatever the task's status: a finished task still yields its input, and acknowledging twice is harmless.
  tasks.mark_agent_acknowledged(task_id);
  return agent_input_json(*task);
}

// Checks the status word, then the task, then records the outcome through the manager and
// announces the resulting task. Each error return leaves before the announcement.
framework::PageReplyValue report_help_me_do_agent_result(CommandCall& call) {
  core::HelpMeDoTaskManager& tasks = *call.services().help_me_do_tasks;
  const std::string& task_id = call.text("taskId");
  const auto outcome = parse_outcome(call.text("status"));
  if (!outcome) {
    return std::unexpected(outcome.error());
  }
  const auto task = tasks.get(task_id);
  if (!task) {
    return std::unexpected(task_not_found(task_id));
  }
  // Filled by the branch taken below. If it is still empty after the switch, the manager gave back
  // no task, even though the lookup above found one.
  std::optional<core::HelpMeDoTask> marked;
  switch (*outcome) {
    case AgentOutcome::Succeeded: {
      auto recorded = record_success(tasks, *task, call);
      // An error here means the report lacked its text and goes back as it is; a missing task
      // instead passes through to the check below the switch.
      if (!recorded) {
        return std::unexpected(std::move(recorded.error()));
      }
      marked = std::move(*recorded);
      break;
    }
    case AgentOutcome::Failed:
      // Both fields are optional in the report; the fallbacks give the failure a code and a
      // message in any case.
      marked = tasks.mark_failed(
          task_id, core::HelpMeDoFailure{call.optional_text("errorCode").value_or("ERR_AGENT_FAILED"),
                                         call.optional_text("errorMessageSafe").value_or("Agent 任务失败")});
      break;
    case AgentOutcome::Aborted:
      // A task that is no longer running is reported as it now stands, without an error.
      if (auto cancelled = tasks.cancel(task_id)) {
        marked = std::move(*cancelled);
      } else {
        // Read again, because the task looked up above may have changed since.
        marked = tasks.get(task_id);
      }
      break;
  }
  if (!marked) {
    return std::unexpected(task_not_found(task_id));
  }
  // The reply is built from what the announcement returns, not from marked directly.
  return to_json(announce_task_upsert(call.app(), tasks, *marked));
}

framework::PageReplyValue get_agent_proxy_base_url(CommandCall& call) {
  return Json(resolve_agent_proxy_base_url(call.app()));
}

}  // namespace talvoro::app::commands
