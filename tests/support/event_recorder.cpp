/*
 * Registers a listener on an application handle for the recorder's lifetime and appends a copy of
 * each event to a mutex-guarded store. The listener adds to that store while the queries copy out
 * of it, so a returned list does not change when later events arrive.
 */
#include "support/event_recorder.hpp"

namespace talvoro::testing {

EventRecorder::EventRecorder(framework::AppHandle app) : app_(std::move(app)) {
  // Captures the shared store, not `this`, so a callback still running after the destructor has a
  // live mutex and vector.
  id_ = app_.listen([store = store_](const framework::EmittedEvent& event) {
    std::lock_guard lock(store->mutex);
    store->events.push_back(event);
  });
}

EventRecorder::~EventRecorder() { app_.unlisten(id_); }

std::vector<framework::EmittedEvent> EventRecorder::events() const {
  std::lock_guard lock(store_->mutex);
  return store_->events;
}

std::vector<std::string> EventRecorder::names() const {
  std::vector<std::string> names;
  for (const auto& event : events()) {
    names.push_back(event.name);
  }
  return names;
}

std::vector<framework::EmittedEvent> EventRecorder::named(std::string_view name) const {
  std::vector<framework::EmittedEvent> matching;
  for (const auto& event : events()) {
    if (event.name == name) {
      matching.push_back(event);
    }
  }
  return matching;
}

std::size_t EventRecorder::size() const {
  std::lock_guard lock(store_->mutex);
  return store_->events.size();
}

void EventRecorder::clear() {
  std::lock_guard lock(store_->mutex);
  store_->events.clear();
}

}  // namespace talvoro::testing
