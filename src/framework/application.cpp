#include "framework/application.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>

#include <fmt/format.h>

#include "common/deadline.hpp"
#include "common/exit_guard.hpp"
#include "common/log.hpp"
#include "framework/detail/app_state.hpp"

namespace talvoro::framework {

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_events_ = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Application Builder::build(std::shared_ptr<const Context> context) {
  AppHandle app;
  {
    AppState& state = *app.state();
    std::lock_guard lock(state.mutex);
    state.context = std::move(context);
    state.plugins = std::move(plugins_);
    state.window_event_handler = std::move(window_events_);
    state.command_handler = std::move(commands_);
  }
  return Application(std::move(app), std::move(setup_));
}

void Application::send_run_event(const RunEvent& event) const {
  for (const auto& plugin : app_.plugins()) {
    plugin->on_run_event(app_, event);
  }
}

std::expected<RunOutcome, std::string> Application::run() {
  AppState& state = *app_.state();
  state.main_thread = std::this_thread::get_id();
  // Plugins that started are stopped however the run ends.
  std::vector<std::shared_ptr<Plugin>> started;
  const auto stop_started = [&started] {
    for (const auto& plugin : started) {
      plugin->stop();
    }
  };
  // The steps before the loop: how the run ends when one ends it, else none. An exit asked before the
  // loop runs (a stop signal while the start waits) ends the start before its next step: nothing more
  // starts, and the loop, which then ends at once, and all that follows it run as after any exit.
  const auto exit_asked = [&state] { return state.main_queue.stop_asked(); };
  const auto start = [&]() -> std::optional<std::expected<RunOutcome, std::string>> {
    for (const auto& plugin : app_.plugins()) {
      if (exit_asked()) {
        return std::nullopt;
      }
      auto plugin_start = plugin->start(app_);
      if (!plugin_start) {
        stop_started();
        return std::unexpected(fmt::format("failed to set up plugin {}: {}", plugin->name(), plugin_start.error()));
      }
      started.push_back(plugin);
      if (*plugin_start) {
        stop_started();
        return RunOutcome{**plugin_start, false};
      }
    }
    if (const auto context = app_.context()) {
      for (const WindowOptions& options : context->windows) {
        if (auto created = app_.create_window(options); !created) {
          stop_started();
          return std::unexpected(fmt::format("failed to create window {}: {}", options.label, created.error()));
        }
      }
    }
    if (exit_asked()) {
      return std::nullopt;
    }
    if (setup_) {
      if (auto done = setup_(app_); !done) {
        stop_started();
        return std::unexpected(fmt::format("failed to setup app: {}", done.error()));
      }
    }
    send_run_event(RunEvent{RunEvent::Kind::Ready});
    return std::nullopt;
  };
  if (auto ended = start()) {
    return std::move(*ended);
  }
  state.main_queue.run();

  RunOutcome outcome{state.exit_code.load(), state.restart_requested.load()};
  if (outcome.restart) {
    for (const auto& plugin : app_.plugins()) {
      plugin->before_restart(app_);
    }
  }
  {
    std::lock_guard lock(state.mutex);
    outcome.restart_program = state.restart_program;
  }
  send_run_event(RunEvent{RunEvent::Kind::ExitRequested, outcome.exit_code});
  send_run_event(RunEvent{RunEvent::Kind::Exit, outcome.exit_code});
  stop_started();
  for (const auto& plugin : app_.plugins()) {
    if (std::ranges::find(started, plugin) == started.end()) {
      plugin->stop();  // registered while running
    }
  }
  // The managed state ends with the loop: a handle that outlives it (a detached thread, a plugin)
  // must not keep what the state holds, the services and their database with them, alive.
  std::map<std::type_index, std::shared_ptr<void>> released;
  {
    std::lock_guard lock(state.mutex);
    released.swap(state.managed);
  }
  released.clear();
  return outcome;
}

namespace {

// Before the image goes: the guarded work, then the log's queued lines with what that wait left, so
// that an output nobody reads adds nothing to the bound of the end.
void settle_before_the_image_ends() {
  const auto end_by = std::chrono::steady_clock::now() + common::kExitGuardLimit;
  common::wait_for_exit_guards(common::kExitGuardLimit);
  common::log::flush_within(std::min(common::log::kFinalFlushLimit, common::time_left_until(end_by)));
  // Not standard error: unbuffered, it holds nothing to flush, and its stream's lock may be held by a
  // library's thread whose write waits on an output nobody reads (the sound library's database messages
  // during its start), which would hold the end without a bound.
  std::fflush(stdout);
}

// The arguments this process was started with; the file is closed again before any exec, which would
// otherwise hand it on to the program started.
std::vector<std::string> own_arguments() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(cmdline, argument, '\0');) {
    arguments.push_back(argument);
  }
  if (arguments.empty()) {
    arguments.emplace_back("talvoro");
  }
  return arguments;
}

}  // namespace

void end_process(int code) {
  settle_before_the_image_ends();
  std::_Exit(code);
}

std::string restart_process(const std::filesystem::path& program) {
  std::vector<std::string> arguments = own_arguments();
  // The first argument names the program started: the installed one by its path, this one as it was named.
  const std::string own_name = arguments.front();
  const auto start = [&arguments](const char* executable, const std::string& name) {
    arguments.front() = name;
    std::vector<char*> argv;
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    settle_before_the_image_ends();
    ::execv(executable, argv.data());
    return errno;
  };
  if (!program.empty()) {
    const int failure = start(program.c_str(), program.string());
    common::log::write("[process] ⚠ could not start {}: {}; starting this program again", program.string(),
                       std::strerror(failure));
  }
  const int failure = start("/proc/self/exe", own_name);
  return fmt::format("restart failed: {}", std::strerror(failure));
}

}  // namespace talvoro::framework
