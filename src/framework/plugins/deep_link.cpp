/*
 * Hands the URLs of one opening to the listeners registered at that moment, in a single
 * main-thread task.
 */
#include "framework/plugins/deep_link.hpp"

#include "framework/app_handle.hpp"

namespace talvoro::framework {

void DeepLinks::on_open_url(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

std::expected<void, std::string> DeepLinks::open_urls(const AppHandle& app, std::vector<std::string> urls) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    // Listeners run from this copy without the lock, so one may register another.
    listeners = listeners_;
  }
  return app.run_on_main_thread([app, urls = std::move(urls), listeners = std::move(listeners)] {
    for (const auto& listener : listeners) {
      listener(app, urls);
    }
  });
}

}  // namespace talvoro::framework
