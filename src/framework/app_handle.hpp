#pragma once

// The application handle: how back-end code reaches the windows. It emits named events with a JSON
// payload to every window or to the window of one label, and knows the windows by label. A copy is
// a cheap handle to the same application; every operation is thread-safe and never waits for a page
// (events are emitted from the runtime, command tasks, the blocking pool and the main thread).
//
// Listeners attached to the handle see every emission in the order it was made on its thread; the
// headless backend and the tests use them to stand in for the pages.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace talvoro::framework {

struct EmittedEvent {
  std::string name;
  std::optional<std::string> target;  // the window label; none: every window
  common::json::Json payload;
  bool operator==(const EmittedEvent&) const = default;
};

using EventListener = std::function<void(const EmittedEvent&)>;
using ListenerId = std::uint64_t;

// Event names are made of ASCII letters, digits, '-', '/', ':' and '_' (never empty).
bool is_valid_event_name(std::string_view name);

class AppHandle {
 public:
  AppHandle();

  // To every window. Fails only on an invalid event name: "invalid event name: {}".
  std::expected<void, std::string> emit(std::string_view event, common::json::Json payload) const;
  // To the window `label` only; a label without a window receives nothing, which is no error.
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           common::json::Json payload) const;

  void add_window(std::string_view label) const;
  void remove_window(std::string_view label) const;
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  ListenerId listen(EventListener listener) const;
  // Waits until no other thread is still calling the listener, so the state it uses may be freed as
  // soon as this returns; no delivery starts after it. Called from inside that listener's own delivery
  // it does not wait for that delivery (which carries on to its end). Never call it while holding
  // something the listener waits for.
  void unlisten(ListenerId id) const;

 private:
  struct State;
  std::expected<void, std::string> deliver(EmittedEvent event) const;

  std::shared_ptr<State> state_;
};

}  // namespace talvoro::framework
