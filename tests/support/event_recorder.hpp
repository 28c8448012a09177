#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"

namespace talvoro::testing {

// Records every event emitted through an application handle while it lives.
class EventRecorder {
 public:
  explicit EventRecorder(framework::AppHandle app);
  ~EventRecorder();
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  std::vector<framework::EmittedEvent> events() const;
  // The event names in emission order.
  std::vector<std::string> names() const;
  std::vector<framework::EmittedEvent> named(std::string_view name) const;
  std::size_t size() const;
  void clear();

 private:
  // Shared with the listener, which a late emission on another thread may still be running.
  struct Store {
    std::mutex mutex;
    std::vector<framework::EmittedEvent> events;
  };

  framework::AppHandle app_;
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  framework::ListenerId id_;
};

}  // namespace talvoro::testing
