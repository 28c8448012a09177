#pragma once

// Keyboard event taps of the desktop model. A tap sees the session's key events before the
// applications do: each event goes to its callback on the run loop its source was added to, and an
// active tap's answer decides whether the event goes on; a listen-only tap only watches. The user's
// keys (scripted by tests) and the keys the program posts both pass the taps, as on the real system.

#include <cstdint>
#include <functional>
#include <optional>

namespace talvoro::platform {

enum class HostEventType : std::uint32_t {
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
  TapDisabledByTimeout = 0xFFFFFFFE,
  TapDisabledByUserInput = 0xFFFFFFFF,
};

constexpr std::uint64_t host_event_mask_bit(HostEventType type) {
  return std::uint64_t{1} << static_cast<std::uint32_t>(type);
}

// Where a tap sits: at the HID level (sees everything, may swallow) or at the session level.
enum class HostTapLocation : std::uint8_t { Hid, Session };
enum class HostTapForm : std::uint8_t { Active, ListenOnly };

struct HostTapEvent {
  HostEventType type = HostEventType::KeyDown;
  std::uint16_t key_code = 0;
  std::uint64_t flags = 0;
  std::int64_t user_data = 0;  // the posting program's mark; 0 for the user's own keys
};

// True lets the event go on; false drops it (only an active tap can).
using HostTapCallback = std::function<bool(const HostTapEvent&)>;

struct HostTapPort {
  std::uint64_t id = 0;
};

struct HostTapSource {
  std::uint64_t tap_id = 0;
};

// What the system refuses, for tests.
struct HostTapKnobs {
  bool refuse_active = false;       // no active tap can be created
  bool refuse_listen_only = false;  // no listen-only tap can be created
  bool refuse_source = false;       // no run-loop source can be made for a tap
  bool refuse_enable = false;       // enabling a tap has no effect (the permission was withdrawn)
};

// One key event that went through the session, in order.
struct HostKeyRecord {
  HostTapEvent event;
  bool posted = false;  // posted by a program (else typed by the user)
  // Whether it reached the applications; none while a tap still holds it.
  std::optional<bool> reached_applications;
};

}  // namespace talvoro::platform
