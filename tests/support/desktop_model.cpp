/*
 * Replaces waiting with bookkeeping: the desktop sleeps through a hook that notes the duration and
 * advances the manual clock. Applications opened here take their process ids from one counter,
 * starting at 500, and elapsed time is measured from the clock's value at construction.
 */
#include "support/desktop_model.hpp"

#include <numeric>

namespace talvoro::testing {

DesktopModel::DesktopModel()
    : desktop(platform::HostTime{&clock,
                                 [this](std::chrono::milliseconds duration) {
                                   {
                                     std::lock_guard lock(mutex_);
                                     sleeps_.push_back(duration);
                                   }
                                   // Done outside the lock, so `sleeps` can be called while the
                                   // clock moves. Sleeps of 50 and 30 ms bring both `slept` and
                                   // `elapsed` to 80 ms; a test's own advance of the clock adds to
                                   // `elapsed` alone.
                                   clock.advance(duration);
                                 }}),
      start_(clock.steady_now()) {}

platform::HostPid DesktopModel::open_editor(std::string bundle_id, std::string name, std::string value,
                                            std::string window_title) {
  platform::HostApplication application;
  application.pid = next_pid_++;
  application.bundle_id = std::move(bundle_id);
  application.name = std::move(name);
  application.window = platform::HostWindow{std::move(window_title), platform::HostAxPoint{10, 20},
                                            platform::HostAxSize{800, 600}};
  application.field = platform::HostTextField(std::move(value));
  const platform::HostPid pid = application.pid;
  desktop.launch(std::move(application));
  desktop.set_frontmost(pid);
  return pid;
}

platform::HostPid DesktopModel::launch_background(std::string bundle_id, std::string name) {
  platform::HostApplication application;
  application.pid = next_pid_++;
  application.bundle_id = std::move(bundle_id);
  application.name = std::move(name);
  const platform::HostPid pid = application.pid;
  // There is no set_frontmost after this, unlike in `open_editor`, so that an editor opened
  // earlier stays in front.
  desktop.launch(std::move(application));
  return pid;
}

std::chrono::milliseconds DesktopModel::elapsed() const { return since_start(clock.steady_now()); }

std::chrono::milliseconds DesktopModel::since_start(std::chrono::steady_clock::time_point at) const {
  // Truncates toward zero, so 1.9 ms counts as 1; a time before the fixture was made gives a
  // negative result.
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - start_);
}

std::vector<std::chrono::milliseconds> DesktopModel::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

std::chrono::milliseconds DesktopModel::slept() const {
  const auto all = sleeps();
  return std::accumulate(all.begin(), all.end(), std::chrono::milliseconds{0});
}

std::string DesktopModel::field_value(platform::HostPid pid) {
  // A missing field and an empty one both give an empty string.
  const auto field = desktop.field_of(pid);
  return field ? field->value : std::string();
}

}  // namespace talvoro::testing
