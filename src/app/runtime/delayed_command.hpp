#pragma once

// The runtime's timers: a spawned task that sleeps, then posts one command on a clone of the runtime's
// own sender, waiting for room in the queue. A failed send (the loop is gone) is ignored. Aborting the
// handle before the sleep ends posts nothing.

#include <chrono>

#include "common/async_runtime/async_runtime.hpp"
#include "common/async_runtime/timers.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"

namespace talvoro::app {

common::JoinHandle<void> spawn_delayed_command(common::AsyncRuntime& async_runtime, common::Timers& timers,
                                               core::RuntimeCommandSender sender, std::chrono::milliseconds delay,
                                               core::RuntimeCommand command);

}  // namespace talvoro::app
