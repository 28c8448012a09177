#pragma once

// A plugin of the framework: started in registration order when the application is built, told about
// every run event, and the home of the page operations "plugin:<name>|<operation>".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "framework/page_call.hpp"

namespace talvoro::framework {

class AppHandle;

struct RunEvent {
  enum class Kind { Ready, Reopen, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  int exit_code = 0;                 // ExitRequested, Exit
  bool has_visible_windows = false;  // Reopen
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;

  // A status ends the process at once with it, before any window exists (a refused second launch).
  virtual std::expected<std::optional<int>, std::string> start(const AppHandle& app);
  virtual void on_run_event(const AppHandle& app, const RunEvent& event);
  // False: not an operation of this plugin, and the page gets "Command {} not found".
  virtual bool handle_operation(const AppHandle& app, std::string_view operation, const common::json::Json& args,
                                const CallingWebview& caller, const PageReply& reply);
  // When the event loop has ended for a restart, before the program it starts is settled: work that
  // decides what the restart starts (an update being installed) may finish here, for a bounded time.
  virtual void before_restart(const AppHandle& app);
  // When the event loop has ended.
  virtual void stop();
};

}  // namespace talvoro::framework
