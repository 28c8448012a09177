/*
 * Commands take the call by value so that each coroutine keeps its arguments across suspension.
 * Starting the probe can fail with a text, while stopping it replies null with or without a probe.
 */
#pragma once

// Audio input devices and the microphone level probe.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> get_audio_device_info(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> list_audio_input_devices(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> start_microphone_level_probe(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> stop_microphone_level_probe(CommandCall call);

}  // namespace talvoro::app::commands
