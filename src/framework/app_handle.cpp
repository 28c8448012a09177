#include "framework/app_handle.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

namespace talvoro::framework {

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

struct AppHandle::State {
  mutable std::mutex mutex;
  std::set<std::string, std::less<>> windows;
  // Shared so that delivery runs on a snapshot, outside the lock: a listener may emit in turn.
  std::shared_ptr<const std::map<ListenerId, EventListener>> listeners =
      std::make_shared<const std::map<ListenerId, EventListener>>();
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
  std::shared_ptr<const std::map<ListenerId, EventListener>> listeners;
  {
    std::lock_guard lock(state_->mutex);
    listeners = state_->listeners;
  }
  for (const auto& [id, listener] : *listeners) {
    listener(event);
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
  std::lock_guard lock(state_->mutex);
  auto next = std::make_shared<std::map<ListenerId, EventListener>>(*state_->listeners);
  const ListenerId id = state_->next_listener++;
  next->emplace(id, std::move(listener));
  state_->listeners = std::move(next);
  return id;
}

void AppHandle::unlisten(ListenerId id) const {
  std::lock_guard lock(state_->mutex);
  auto next = std::make_shared<std::map<ListenerId, EventListener>>(*state_->listeners);
  next->erase(id);
  state_->listeners = std::move(next);
}

}  // namespace talvoro::framework
