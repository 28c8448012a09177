#include "app/bootstrap/desktop_state.hpp"

#include <thread>

namespace talvoro::app::bootstrap {

void manage_desktop(const framework::AppHandle& app, std::shared_ptr<platform::HostDesktop> desktop) {
  app.manage(desktop);
  if (app.is_main_thread()) {
    desktop->set_main_thread(std::this_thread::get_id());
    return;
  }
  // Before the loop runs this is the first job it runs; a loop that already ended takes no job.
  (void)app.run_on_main_thread([weak = std::weak_ptr(desktop)] {
    if (const auto desktop = weak.lock()) {
      desktop->set_main_thread(std::this_thread::get_id());
    }
  });
}

}  // namespace talvoro::app::bootstrap
