#pragma once

// The runtime's command queue: bounded, many producers, one consumer (the command loop).
//
// How each producer sends:
// - key tap, its edit signals, the trigger normaliser and the global send/undo shortcuts:
//   `sender.try_send(command)`; a full or closed queue loses the command;
// - page commands: `co_await sender.send(command)`; they wait for room, and a closed queue is an
//   error for the page;
// - the runtime's own timers and workers: the same awaited send on the runtime's sender clone,
//   ignoring a failure.
// `Injected` never travels through the queue.

#include <cstddef>

#include "common/channel.hpp"
#include "core/runtime_vocabulary/runtime_command.hpp"

namespace talvoro::core {

inline constexpr std::size_t kRuntimeQueueCapacity = 32;

using RuntimeCommandSender = common::ChannelSender<RuntimeCommand>;
using RuntimeCommandReceiver = common::ChannelReceiver<RuntimeCommand>;

struct RuntimeCommandQueue {
  RuntimeCommandSender sender;
  RuntimeCommandReceiver receiver;
};

RuntimeCommandQueue make_runtime_command_queue();

}  // namespace talvoro::core
