/*
 * Keeps both readings as process-wide atomics, so one thread can write them while others read
 * without a lock; the flag starts false and the count starts at zero and is only added to.
 */
#include "platform/macos/keyboard_trigger/keyboard_trigger_status.hpp"

#include <atomic>

namespace talvoro::platform {
namespace {

std::atomic<bool> keyboard_trigger_running_flag{false};    // KEYBOARD_TRIGGER_RUNNING
std::atomic<std::uint64_t> fn_observations{0};             // FN_OBSERVATION_COUNT

}  // namespace

bool keyboard_trigger_running() { return keyboard_trigger_running_flag.load(); }
void set_keyboard_trigger_running(bool running) { keyboard_trigger_running_flag.store(running); }

std::uint64_t fn_observation_count() { return fn_observations.load(); }
void count_fn_observation() { fn_observations.fetch_add(1); }

}  // namespace talvoro::platform
