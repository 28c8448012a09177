/*
 * Finds the work area for floating windows, and takes or gives up activation around a card. The
 * area query works in two hops: focus and pointer are read on the blocking pool, then matched
 * against the screen list on the main thread. If that yields no area, the calling window's monitor
 * bounds are the last resort. Activation is taken on the blocking pool and its result reported,
 * while giving it up is only queued on the main thread.
 */
#include "app/commands/work_area_commands.hpp"

#include <fmt/format.h>

#include "app/commands/blocking_job.hpp"
#include "app/commands/floating_work_area.hpp"
#include "app/commands/main_thread_job.hpp"
#include "platform/host/host_desktop.hpp"
#include "platform/macos/ax_context/ax_context.hpp"
#include "platform/macos/focus/mac_focus.hpp"
#include "platform/macos/screen/screen.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;
using platform::screen::WorkArea;

// Readings carried from the blocking pool to the main thread. An empty field means that reading
// was not obtained, and both may be empty.
struct Observations {
  std::optional<platform::WindowFrame> window;
  std::optional<platform::HostAxPoint> pointer;
};

// On the main thread only: the screen of the focused window or the pointer, else the main screen's.
std::optional<WorkArea> work_area_on_main_thread(const framework::AppHandle& app, const platform::HostDesktop* desktop,
                                                 const Observations& observed) {
  // An empty result here is not an error to the page: get_floating_work_area answers it with
  // monitor_bounds.
  if (!app.is_main_thread() || desktop == nullptr) {
    return std::nullopt;
  }
  const auto records = platform::screen::screen_records(desktop->screens());
  if (!records.empty()) {
    if (auto chosen = select_floating_work_area(records, observed.window, observed.pointer)) {
      return chosen;
    }
  }
  return platform::screen::main_screen_work_area(desktop->screens());
}

// The whole monitor the calling window is on, in logical points.
framework::PageReplyValue monitor_bounds(const CommandCall& call) {
  const auto window = call.app().get_window(call.window_label());
  // As the last fallback this runs after two awaits, so the calling window may have closed in the
  // meantime.
  if (!window) {
    return std::unexpected(fmt::format("window `{}` not found", call.window_label()));
  }
  const auto monitor = window->current_monitor();
  if (!monitor) {
    return std::unexpected(monitor.error());
  }
  if (!*monitor) {
    return std::unexpected(std::string("no current monitor"));
  }
  // The framework keeps a monitor's corner in logical points already, and its size in physical pixels.
  const framework::Monitor& found = **monitor;
  // Only the size is divided: 2880 x 1800 pixels at scale factor 2 become 1440 x 900 points.
  // Dividing the corner too would shift the area on a monitor away from the origin.
  return floating_work_area_json(WorkArea{found.position.x, found.position.y, found.width_px / found.scale_factor,
                                          found.height_px / found.scale_factor});
}

}  // namespace

boost::asio::awaitable<framework::PageReplyValue> activate_self_for_card(CommandCall call) {
  // The desktop is looked up before the job is handed over. Without one the job yields false, so
  // the page gets false rather than an error.
  auto activate = [desktop = call.app().try_state<platform::HostDesktop>()] {
    return desktop && platform::MacFocus(*desktop).activate_self();
  };
  auto activated = co_await run_blocking_job(call.blocking_pool(), std::move(activate), "blocking job failed");
  if (!activated) {
    co_return std::unexpected(std::move(activated.error()));
  }
  co_return Json(*activated);
}

boost::asio::awaitable<framework::PageReplyValue> get_floating_work_area(CommandCall call) {
  const auto desktop = call.app().try_state<platform::HostDesktop>();
  auto observe = [desktop] {
    Observations observed;
    if (desktop) {
      observed.window = platform::AxContext(*desktop).focused_window_frame();
      observed.pointer = platform::screen::pointer_location(*desktop);
    }
    return observed;
  };
  // A failed observation only counts as none.
  const auto observed = co_await run_blocking_job(call.blocking_pool(), std::move(observe), "observation failed");
  // The job holds copies of what it needs, so it does not refer to this coroutine's locals.
  std::function<std::optional<WorkArea>()> job = [app = call.app(), desktop,
                                                  observations = observed.value_or(Observations{})] {
    return work_area_on_main_thread(app, desktop.get(), observations);
  };
  auto answer = co_await run_main_thread_job<std::optional<WorkArea>>(call.app(), std::move(job), std::nullopt);
  if (auto* failed = std::get_if<JobNotHandedOver>(&answer)) {
    co_return std::unexpected(std::move(failed->error));
  }
  // Index 0 is the job's own value. An empty area, or an answer without that value, falls through
  // to the monitor bounds.
  if (auto* area = std::get_if<0>(&answer); area && *area) {
    co_return floating_work_area_json(**area);
  }
  co_return monitor_bounds(call);
}

boost::asio::awaitable<framework::PageReplyValue> yield_activation_after_card_hide(CommandCall call) {
  // The reply means only that the job was queued: nothing waits for it to run, and a missing
  // desktop still answers null.
  auto posted = call.app().run_on_main_thread([desktop = call.app().try_state<platform::HostDesktop>()] {
    if (desktop) {
      platform::MacFocus(*desktop).deactivate_job();
    }
  });
  if (!posted) {
    co_return std::unexpected(std::move(posted.error()));
  }
  co_return Json(nullptr);
}

}  // namespace talvoro::app::commands
