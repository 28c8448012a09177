/*
 * Creates the bounded channel and moves its sending and receiving ends into one value for the
 * caller.
 */
#include "core/runtime_vocabulary/command_queue.hpp"

#include <utility>

namespace talvoro::core {

RuntimeCommandQueue make_runtime_command_queue() {
  auto channel = common::make_channel<RuntimeCommand>(kRuntimeQueueCapacity);
  return RuntimeCommandQueue{std::move(channel.sender), std::move(channel.receiver)};
}

}  // namespace talvoro::core
