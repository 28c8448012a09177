#include "main/stop_signals.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/bootstrap/stop_budget.hpp"
#include "app/bootstrap/stop_watchdog.hpp"
#include "common/log.hpp"
#include "common/thread_name.hpp"
#include "framework/application.hpp"

namespace talvoro::main {
namespace {

// A process started with SIGHUP ignored (`nohup`) is to outlive its terminal: SIGHUP is left alone
// then, since a blocked signal is queued even when ignored. Asked anew each time: the disposition stays
// SIG_IGN through an exec, so the program a restart starts decides the same.
bool hang_up_ignored() {
  struct sigaction hang_up{};
  return ::sigaction(SIGHUP, nullptr, &hang_up) == 0 && hang_up.sa_handler == SIG_IGN;
}

sigset_t stop_signal_set() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  if (!hang_up_ignored()) {
    sigaddset(&stop_signals, SIGHUP);
  }
  return stop_signals;
}

// Pending stop signals, seen without being taken; closed on exec, so the program a restart starts
// opens its own.
int open_signal_descriptor() {
  const sigset_t stop_signals = stop_signal_set();
  return ::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

void wait_until_readable(int fd) {
  pollfd readable{fd, POLLIN, 0};
  while (::poll(&readable, 1, -1) < 0 && errno == EINTR) {
  }
}

// The signal taken; none when another reader took it first.
std::optional<int> take_pending_signal(int fd) {
  signalfd_siginfo taken{};
  if (::read(fd, &taken, sizeof taken) != static_cast<ssize_t>(sizeof taken)) {
    return std::nullopt;
  }
  return static_cast<int>(taken.ssi_signo);
}

}  // namespace

struct StopSignalWatch::Shared {
  // Held while a stop signal is taken, and by a restart through its exec.
  std::mutex mutex;
  std::optional<framework::AppHandle> app;  // none until the start has built the application
  bool requested = false;
  int signals = -1;  // the descriptor of pending stop signals; none: the watch takes them by `sigwait`

  // Takes the next stop signal with `mutex` held, and runs `taken` under it; the signal taken.
  template <typename Taken>
  int take_next(Taken&& taken) {
    if (signals < 0) {
      const sigset_t stop_signals = stop_signal_set();
      int received = 0;
      sigwait(&stop_signals, &received);
      std::lock_guard lock(mutex);
      taken();
      return received;
    }
    while (true) {
      wait_until_readable(signals);
      std::lock_guard lock(mutex);
      if (const auto received = take_pending_signal(signals)) {
        taken();
        return *received;
      }
    }
  }
};

void block_stop_signals() {
  const sigset_t stop_signals = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

StopSignalWatch StopSignalWatch::start() {
  auto shared = std::make_shared<Shared>();
  shared->signals = open_signal_descriptor();
  if (shared->signals < 0) {
    // Without it a signal that comes as a restart execs is lost; every other one still stops.
    common::log::write("[runtime] ⚠ stop signals are taken without their descriptor: {}", std::strerror(errno));
  }
  std::thread([shared] {
    common::set_current_thread_name("stop-signals");
    std::optional<framework::AppHandle> app;
    const int first = shared->take_next([&] {
      shared->requested = true;
      app = shared->app;
    });
    app::bootstrap::start_stop_watchdog(
        "stop-watchdog",
        fmt::format("[runtime] the stop did not end within {} ms; the watchdog ends the process",
                    app::bootstrap::kStopWatchdog.count()),
        app::bootstrap::kStopWatchdog, "[runtime] the stop watchdog did not start");
    if (app) {
      app->exit(0);
    }
    // A closed terminal sends two SIGHUPs, a service manager SIGTERM and then SIGHUP: a hang-up joins the
    // stop that runs. Only a second SIGINT or SIGTERM (Ctrl-C twice) ends the process at once, whichever
    // of two signals pending together is taken first.
    for (int interrupts = first == SIGHUP ? 0 : 1; interrupts < 2;) {
      if (shared->take_next([] {}) != SIGHUP) {
        ++interrupts;
      }
    }
    common::log::line("[runtime] a second stop signal came during the stop; the process ends at once");
    framework::end_process(0);
  }).detach();
  return StopSignalWatch(std::move(shared));
}

void StopSignalWatch::attach(const framework::AppHandle& app) const {
  if (!shared_) {
    return;
  }
  bool requested = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->app = app;
    requested = shared_->requested;
  }
  // Asked here when the signal came before: the watch itself found no application to ask.
  if (requested) {
    app.exit(0);
  }
}

bool StopSignalWatch::stop_requested() const {
  if (!shared_) {
    return false;
  }
  std::lock_guard lock(shared_->mutex);
  return shared_->requested;
}

bool StopSignalWatch::restart_unless_stopped(const std::function<void()>& restart) const {
  if (!shared_) {
    restart();
    return true;
  }
  std::lock_guard lock(shared_->mutex);
  if (shared_->requested) {
    return false;
  }
  restart();
  return true;
}

}  // namespace talvoro::main
