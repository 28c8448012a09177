/*
 * Takes a page's call from its command name to a reply. The handler finds the row for the name and
 * either runs the body directly or spawns a task for it. Both paths start with `prepare`, which
 * gathers everything the body needs or yields the error text to send back, so a body runs only on
 * a complete, admitted call. Exceptions from a body become the same error wording on both paths.
 */
#include "main/command_dispatcher.hpp"

#include <exception>
#include <typeindex>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "app/commands/command_table.hpp"
#include "app/commands/wechat_auth_commands.hpp"
#include "app/read_model/app_services.hpp"
#include "common/async_runtime/join_handle.hpp"

namespace talvoro::main {
namespace {


using app::commands::CommandCall;
using app::commands::CommandExecutors;
using app::commands::CommandRow;
using app::commands::Injected;
using app::commands::state_not_managed;

// One injected state by its registered type; the error names the parameter and the command.
std::expected<std::shared_ptr<void>, std::string> injected_state(const framework::AppHandle& app,
                                                                 const CommandRow& row, Injected which,
                                                                 std::string_view parameter,
                                                                 const std::type_info& type) {
  // A null pointer in a successful result means the command did not ask for this state. A state
  // that was asked for but is not managed is an error instead, so the two cases stay distinct.
  if (!has(row.injected, which)) {
    return nullptr;
  }
  auto state = app.try_state_of(std::type_index(type));
  if (!state) {
    return std::unexpected(state_not_managed(parameter, row.name));
  }
  return state;
}

// Decodes the page arguments in declared order, then the managed states, then checks the caller rule.
std::expected<CommandCall, std::string> prepare(const CommandRow& row, const framework::AppHandle& app,
                                                const framework::PageCall& call, const CommandExecutors& executors) {
  // The first failing step decides the reply: a call with bad arguments and a missing state
  // reports the arguments.
  auto values = app::commands::decode_arguments(row.name, row.args, call.arguments);
  if (!values) {
    return std::unexpected(std::move(values.error()));
  }
  std::shared_ptr<app::AppServices> services;
  // Stays null for a row that does not ask for the services.
  if (has(row.injected, Injected::Services)) {
    services = app.try_state<app::AppServices>();
    if (!services) {
      return std::unexpected(state_not_managed("services", row.name));
    }
  }
  auto approved =
      injected_state(app, row, Injected::Approved, "approved", app::commands::approved_attachment_paths_type());
  if (!approved) {
    return std::unexpected(std::move(approved.error()));
  }
  auto state = injected_state(app, row, Injected::State, "state", app::commands::tray_popup_state_type());
  if (!state) {
    return std::unexpected(std::move(state.error()));
  }
  // Since both paths go through `prepare`, no body starts before this check has passed.
  if (auto admitted = app::commands::check_caller(row.caller, call.caller.window_label); !admitted) {
    return std::unexpected(std::move(admitted.error()));
  }
  // The decoded values and states are moved into the call, which owns them from here on.
  return CommandCall(row.name, row.args, std::move(*values), app, call.caller.window_label, std::move(services),
                     app::commands::InjectedStates{std::move(*approved), std::move(*state)}, executors);
}

// Shared by the synchronous and the task path, so a page sees the same text for a throwing body
// either way.
std::string body_failure(std::string_view command, const std::exception_ptr& failure) {
  return fmt::format("command {} failed: {}", command, common::describe_task_failure(failure).text);
}

void run_on_main_thread(const CommandRow& row, const framework::AppHandle& app, const framework::PageCall& call,
                        const CommandExecutors& executors) {
  auto prepared = prepare(row, app, call, executors);
  if (!prepared) {
    call.reply.error(std::move(prepared.error()));
    return;
  }
  framework::PageReplyValue result;
  // Catches everything the body throws, so the exception does not reach the framework that called
  // the handler.
  try {
    result = row.sync_body(*prepared);
  } catch (...) {
    result = std::unexpected(body_failure(row.name, std::current_exception()));
  }
  if (row.runs == app::commands::Runs::Sync) {
    call.reply.send(std::move(result));
  }
}

// The application, call and executors are taken by value because the coroutine outlives the
// handler that started it. The row is only referenced, so the table behind the lookup must outlive
// every task.
boost::asio::awaitable<void> run_as_task(const CommandRow& row, framework::AppHandle app, framework::PageCall call,
                                         CommandExecutors executors) {
  auto prepared = prepare(row, app, call, executors);
  if (!prepared) {
    call.reply.error(std::move(prepared.error()));
    co_return;
  }
  // Not caught here: an exception leaves the coroutine and arrives in the completion callback
  // given to `co_spawn`.
  framework::PageReplyValue result = co_await row.async_body(std::move(*prepared));
  call.reply.send(std::move(result));
}

}  // namespace

bool CommandDispatcher::operator()(const framework::AppHandle& app, framework::PageCall& call) const {
  // The sign-in window shows a remote page: nothing it asks for is run, whatever the name.
  if (call.caller.window_label == app::commands::kWechatAuthLabel) {
    // Returning true marks the call as handled, since the refusal has already been sent.
    call.reply.error(fmt::format("command {} is not available to the sign-in window", call.command));
    return true;
  }
  const CommandRow* row = lookup_(call.command);
  // The call is left unanswered and intact for the framework to deal with.
  if (row == nullptr) {
    return false;
  }
  // Every kind of row other than Async runs right here, before the handler returns.
  if (row->runs != app::commands::Runs::Async) {
    run_on_main_thread(*row, app, call, executors_);
    return true;
  }
  // A body that throws ends the task with the exception; the reply then carries it. Nobody waits for
  // the task.
  const framework::PageReply reply = call.reply;
  // The reply was copied out beforehand because `call` is moved into the task, and the callback
  // needs a reply of its own.
  boost::asio::co_spawn(executors_.tasks, run_as_task(*row, app, std::move(call), executors_),
                        [reply, name = row->name](const std::exception_ptr& failure) {
                          // A null pointer means the coroutine ended normally and has already
                          // replied, so sending here would answer twice.
                          if (failure) {
                            reply.error(body_failure(name, failure));
                          }
                        });
  return true;
}

}  // namespace talvoro::main
