#include "framework/app_handle.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

namespace talvoro::framework {

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

namespace {

// A listener with the deliveries in progress, so that `unlisten` can wait for them.
class ListenerEntry {
 public:
  explicit ListenerEntry(EventListener listener) : listener_(std::move(listener)) {}

  void deliver(const EmittedEvent& event) {
    {
      std::lock_guard lock(mutex_);
      if (removed_) {
        return;
      }
      delivering_.push_back(std::this_thread::get_id());
    }
    const Delivery delivery(*this);
    listener_(event);
  }

  void remove_and_wait() {
    std::unique_lock lock(mutex_);
    removed_ = true;
    const auto self = std::this_thread::get_id();
    idle_.wait(lock, [&] { return std::ranges::all_of(delivering_, [&](std::thread::id id) { return id == self; }); });
  }

 private:
  // Ends the delivery also when the listener throws.
  class Delivery {
   public:
    explicit Delivery(ListenerEntry& entry) : entry_(entry) {}
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    ~Delivery() {
      std::lock_guard lock(entry_.mutex_);
      entry_.delivering_.erase(std::ranges::find(entry_.delivering_, std::this_thread::get_id()));
      entry_.idle_.notify_all();
    }

   private:
    ListenerEntry& entry_;
  };

  const EventListener listener_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::thread::id> delivering_;  // one per delivery in progress
  bool removed_ = false;
};

using ListenerMap = std::map<ListenerId, std::shared_ptr<ListenerEntry>>;

}  // namespace

struct AppHandle::State {
  mutable std::mutex mutex;
  std::set<std::string, std::less<>> windows;
  // Shared so that delivery runs on a snapshot, outside the lock: a listener may emit in turn.
  std::shared_ptr<const ListenerMap> listeners = std::make_shared<const ListenerMap>();
  ListenerId next_listener = 1;
};

AppHandle::AppHandle() : state_(std::make_shared<State>()) {}

std::expected<void, std::string> AppHandle::emit(std::string_view event, common::json::Json payload) const {
  return deliver(EmittedEvent{std::string(event), std::nullopt, std::move(payload)});
}

std::expected<void, std::string> AppHandle::emit_to(std::string_view label, std::string_view event,
                                                    common::json::Json payload) const {
  return deliver(EmittedEvent{std::string(event), std::string(label), std::move(payload)});
}

std::expected<void, std::string> AppHandle::deliver(EmittedEvent event) const {
  if (!is_valid_event_name(event.name)) {
    return std::unexpected(fmt::format("invalid event name: {}", event.name));
  }
  std::shared_ptr<const ListenerMap> listeners;
  {
    std::lock_guard lock(state_->mutex);
    listeners = state_->listeners;
  }
  for (const auto& [id, listener] : *listeners) {
    listener->deliver(event);
  }
  return {};
}

void AppHandle::add_window(std::string_view label) const {
  std::lock_guard lock(state_->mutex);
  state_->windows.emplace(label);
}

void AppHandle::remove_window(std::string_view label) const {
  std::lock_guard lock(state_->mutex);
  if (auto found = state_->windows.find(label); found != state_->windows.end()) {
    state_->windows.erase(found);
  }
}

bool AppHandle::has_window(std::string_view label) const {
  std::lock_guard lock(state_->mutex);
  return state_->windows.contains(label);
}

std::vector<std::string> AppHandle::window_labels() const {
  std::lock_guard lock(state_->mutex);
  return {state_->windows.begin(), state_->windows.end()};
}

ListenerId AppHandle::listen(EventListener listener) const {
  auto entry = std::make_shared<ListenerEntry>(std::move(listener));
  std::lock_guard lock(state_->mutex);
  auto next = std::make_shared<ListenerMap>(*state_->listeners);
  const ListenerId id = state_->next_listener++;
  next->emplace(id, std::move(entry));
  state_->listeners = std::move(next);
  return id;
}

void AppHandle::unlisten(ListenerId id) const {
  std::shared_ptr<ListenerEntry> removed;
  {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->listeners->find(id);
    if (found == state_->listeners->end()) {
      return;
    }
    removed = found->second;
    auto next = std::make_shared<ListenerMap>(*state_->listeners);
    next->erase(id);
    state_->listeners = std::move(next);
  }
  // Outside the handle's lock: the deliveries waited for may emit in turn.
  removed->remove_and_wait();
}

}  // namespace talvoro::framework
