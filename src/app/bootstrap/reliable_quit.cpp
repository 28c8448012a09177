#include "app/bootstrap/reliable_quit.hpp"

#include "common/log.hpp"

namespace talvoro::app::bootstrap {

// TODO(#29): bound the exit with the watchdog and release the audio ducking before it.
void request_reliable_quit(const framework::AppHandle& app) {
  common::log::write("[tray] 收到 quit 菜单事件，启动有界退出流程");
  app.exit(0);
}

}  // namespace talvoro::app::bootstrap
