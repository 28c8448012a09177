#pragma once

// Links of the application's own URL schemes that the desktop hands over while it runs. Every
// listener gets the list of URLs of one opening, on the main thread.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace talvoro::framework {

class DeepLinks final : public Plugin {
 public:
  using Listener = std::function<void(const AppHandle& app, const std::vector<std::string>& urls)>;

  std::string_view name() const override { return "deep-link"; }

  void on_open_url(Listener listener);
  // The desktop opened `urls`. Fails once the event loop has ended.
  std::expected<void, std::string> open_urls(const AppHandle& app, std::vector<std::string> urls);

 private:
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace talvoro::framework
