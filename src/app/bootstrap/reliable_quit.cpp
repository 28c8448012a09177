/*
 * Runs the tray's quit across threads so that the caller never waits. The caller starts the
 * watchdog, looks up the shared ducking slot and hands it to a detached cleanup thread. That
 * thread polls the slot's lock, clears the flag under it and then asks the framework to exit.
 */
#include "app/bootstrap/reliable_quit.hpp"

#include <exception>
#include <memory>
#include <thread>

#include "app/bootstrap/stop_watchdog.hpp"
#include "app/read_model/app_services.hpp"
#include "common/log.hpp"
#include "common/thread_name.hpp"

namespace talvoro::app::bootstrap {
namespace {

using DuckingSlot = std::shared_ptr<common::Guarded<bool>>;

// Taking the handle out of the slot ends the ducking.
void release_ducking(const DuckingSlot& slot, const QuitTimings& timings) {
  const auto deadline = timings.clock->steady_now() + timings.ducking_wait;
  for (;;) {
    // Tried before the deadline check, so even a zero wait gets one try; 500 ms at 10 ms a pause
    // allows about 50 pauses.
    if (auto held = slot->try_lock_ignoring_poison()) {
      if (slot->is_poisoned()) {
        common::log::line("[tray] audio_ducking_handle 锁中毒，仍尝试恢复音频");
      }
      if (std::exchange(**held, false)) {
        common::log::line("[tray] quit 路径：等待 audio ducking 恢复...");
        common::log::line("[tray] quit 路径：audio ducking 已恢复");
      }
      return;
    }
    if (timings.clock->steady_now() >= deadline) {
      common::log::line("[tray] 等待 audio_ducking_handle 超时，继续退出");
      return;
    }
    timings.pause(timings.ducking_poll);
  }
}

void cleanup(const framework::AppHandle& app, DuckingSlot slot, const QuitTimings& timings) {
  common::set_current_thread_name("quit-cleanup");
  if (!slot) {
    common::log::line("[tray] 共享服务包不可用，跳过 audio ducking 恢复");
  } else {
    release_ducking(slot, timings);
    slot.reset();
  }
  common::log::line("[tray] 发送退出请求 (exit 0)");
  app.exit(0);
}

}  // namespace

void request_reliable_quit(const framework::AppHandle& app, QuitTimings timings) {
  common::log::line("[tray] 收到 quit 菜单事件，启动有界退出流程");
  // Started first, so that its limit also covers the steps below.
  start_stop_watchdog("quit-watchdog", "[tray] 框架退出超时，quit watchdog 直接结束进程", timings.watchdog,
                      "[tray] quit watchdog 启动失败");
  DuckingSlot slot;
  if (const auto services = app.try_state<AppServices>()) {
    slot = services->audio_ducking_handle;
  }
  try {
    // The thread outlives this call and works on its own copies, but `timings.clock` is copied as
    // a pointer, so that clock must outlive the thread.
    std::thread(cleanup, app, std::move(slot), timings).detach();
  } catch (const std::exception& failure) {
    common::log::write("[tray] quit cleanup worker 启动失败: {}", failure.what());
    app.exit(0);
  }
}

}  // namespace talvoro::app::bootstrap
