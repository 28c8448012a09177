#pragma once

// Process-wide readings of the key tap, for the permission and diagnostics pages: whether the tap is
// enabled with its run loop running, and how many Fn events it has observed (modifier changes with the
// Fn key code, and every Fn edge of the HID listener).

#include <cstdint>

namespace talvoro::platform {

bool keyboard_trigger_running();
void set_keyboard_trigger_running(bool running);

std::uint64_t fn_observation_count();
void count_fn_observation();

}  // namespace talvoro::platform
