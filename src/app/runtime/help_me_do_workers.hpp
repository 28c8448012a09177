#pragma once

// The answer tasks of a dispatched help-me-do instruction, one per instruction: the local answer, the
// watchdog of a task handed to the agent page, and the request to the help-me-do service. They never
// touch the runtime: results go back through its queue (matched by the help-me-do task id), the
// watchdog marks the task in the task manager itself. Instructions and answers are never logged, only
// their lengths.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async_runtime/timers.hpp"
#include "core/help_me_do_client/help_me_do_request.hpp"
#include "core/help_me_do_task_manager/help_me_do_task_manager.hpp"
#include "core/http_client/proxy_credentials.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app::help_me_do {

// The agent page must take a handed-over task within the first limit and finish it within the second.
inline constexpr std::chrono::seconds kAgentAcknowledgeLimit{60};
inline constexpr std::chrono::seconds kAgentRunLimit{300};
inline constexpr std::string_view kAgentTimeoutCode = "ERR_AGENT_TIMEOUT";

// Posts `HelpMeDoCompleted` with the fixed text: provider "local_placeholder", model
// "unimplemented_capability", duration 0, always on the card.
boost::asio::awaitable<void> post_local_answer(core::RuntimeCommandSender runtime, std::string trace_id,
                                               std::string task_id, std::string text);

// Fails a handed-over task that the agent page has not taken within 60 s, or that is still running
// 300 s after the hand-over, with "ERR_AGENT_TIMEOUT"; the change goes to the pages.
boost::asio::awaitable<void> watch_agent_takeover(common::Timers& timers, std::shared_ptr<core::HelpMeDoTaskManager> tasks,
                                                  framework::AppHandle app, std::string task_id);

// What the request to the service needs besides the request itself.
struct RemoteRequestServices {
  core::RuntimeCommandSender runtime;
  std::shared_ptr<const core::http::ProxyCredentials> credentials;  // absent: the request cannot be made
  boost::asio::any_io_executor network;
  std::string voice_base_url;
};

// Posts the request and reports back: `HelpMeDoCompleted` with the answer (on the card when the service
// asks for it or the task may replace a selection), or `HelpMeDoFailed` with the error's code and
// message and `base_result` (the locally cleaned instruction) as the fallback.
boost::asio::awaitable<void> call_help_me_do(RemoteRequestServices services, core::HelpMeDoRequest request,
                                             std::string base_result, bool replace_selection_candidate);

}  // namespace talvoro::app::help_me_do
