#pragma once

// Building and running the application: plugins in registration order, the window-event handler,
// the page-command handler and the setup hook, then, with the generated context, the event loop on
// the calling thread (the main thread). When the loop is ready the windows of the context are created
// and the setup hook is called once.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/context.hpp"
#include "framework/page_call.hpp"
#include "framework/plugin.hpp"
#include "framework/window.hpp"

namespace talvoro::framework {

using SetupHook = std::function<std::expected<void, std::string>(const AppHandle& app)>;

// How the loop ended.
struct RunOutcome {
  int exit_code = 0;
  bool restart = false;
  std::filesystem::path restart_program{};  // what the restart starts; empty: this executable
};

class Application;

class Builder {
 public:
  Builder& plugin(std::shared_ptr<Plugin> plugin);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // The application over `context`; its handle exists from here on (plugins may keep it).
  Application build(std::shared_ptr<const Context> context);

 private:
  std::vector<std::shared_ptr<Plugin>> plugins_;
  WindowEventHandler window_events_;
  CommandHandler commands_;
  SetupHook setup_;
};

class Application {
 public:
  const AppHandle& handle() const { return app_; }

  // Runs on the calling thread until `exit` or `restart`. Fails when a plugin cannot start, a window
  // of the context cannot be created or the setup hook fails; the text says which. An `exit` asked
  // before the loop runs, even before this call, ends the start before its next step (a plugin's start,
  // the setup); the loop then ends at once.
  std::expected<RunOutcome, std::string> run();

 private:
  friend class Builder;
  Application(AppHandle app, SetupHook setup) : app_(std::move(app)), setup_(std::move(setup)) {}
  void send_run_event(const RunEvent& event) const;

  AppHandle app_;
  SetupHook setup_;
};

// Ends the process with `code` after flushing standard output and error, without running the static
// destructors under live threads. Work under a `common::ExitGuard` gets up to a second to finish first,
// and the log's queued lines what is left of that second, at most `common::log::kFinalFlushLimit`.
[[noreturn]] void end_process(int code);
// Starts `program` (empty: the running executable) over this process, with the arguments this one was
// started with, after the same wait for guarded work and queued log lines. When `program` cannot be
// started, the running executable is started instead. Returns only when that fails too, with the
// error. The signal mask and the signals still pending stay with the program started.
std::string restart_process(const std::filesystem::path& program = {});

}  // namespace talvoro::framework
