#pragma once

// The one handler of the page commands: it looks the name up in the command table (exactly; any other
// name is left to the framework's "Command {} not found"), decodes the page's arguments by key, adds
// the calling window, the application and the managed states, checks the caller rule, runs the body
// and sends exactly one reply. A synchronous command runs to its end on the main thread inside the
// handler; an asynchronous one is moved, decoding included, into a task of its own and the handler
// returns at once. The handler keeps no state, writes no log line and never fails itself: a body that
// throws becomes an error reply. Calls from the sign-in window ("wechat-auth", which shows a remote
// page) are refused whatever their name.

#include <string_view>

#include "app/commands/command_call.hpp"
#include "app/commands/command_table.hpp"
#include "framework/app_handle.hpp"
#include "framework/page_call.hpp"

namespace talvoro::main {

class CommandDispatcher {
 public:
  // How a name finds its row: the command table, or a table of a test's own.
  using Lookup = const app::commands::CommandRow* (*)(std::string_view name);

  explicit CommandDispatcher(app::commands::CommandExecutors executors, Lookup lookup = &app::commands::find_command)
      : executors_(std::move(executors)), lookup_(lookup) {}

  // The framework's command handler: true for a command of the table (it then replies), false else.
  bool operator()(const framework::AppHandle& app, framework::PageCall& call) const;

 private:
  app::commands::CommandExecutors executors_;
  Lookup lookup_;
};

}  // namespace talvoro::main
