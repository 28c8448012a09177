/*
 * Answers the page's questions about microphones and switches the level probe on and off. The two
 * queries look up the audio host, then read devices on the blocking pool, because their helpers
 * talk to the host synchronously. The probe commands call the registered probe directly on the
 * command's own task.
 */
#include "app/commands/audio_device_commands.hpp"

#include <fmt/format.h>

#include "app/commands/audio_device_list.hpp"
#include "app/commands/blocking_job.hpp"
#include "app/commands/registered_service.hpp"
#include "common/json.hpp"
#include "platform/audio_input/audio_input.hpp"
#include "platform/macos/mic_probe/macos_microphone_probe_manager.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;
using platform::audio_input::AudioHost;

std::expected<std::shared_ptr<AudioHost>, std::string> audio_host_of(const CommandCall& call) {
  return registered_service(call, &AppServices::audio_host);
}

Json device_info(AudioHost& host) {
  Json info = Json::object();
  const auto device = host.default_input_device();
  // Having no default input is a normal answer, not an error: the page gets available=false, zeros
  // and a text to show as the name.
  if (!device) {
    info["available"] = false;
    info["channels"] = 0;
    info["name"] = platform::audio_input::no_device_text(host, "未检测到麦克风");
    info["sample_rate"] = 0;
    return info;
  }
  const auto config = device->default_input_config();
  info["available"] = true;
  // A device whose configuration cannot be read still counts as available, with 0 channels and a 0
  // sample rate.
  info["channels"] = config ? config->channels : 0;
  info["name"] = device->description().value_or(std::string(kUnknownDevice));
  info["sample_rate"] = config ? config->sample_rate : 0;
  return info;
}

std::expected<Json, std::string> device_list(AudioHost& host) {
  // Stays empty when there is no default input or its id cannot be read; the list is then still
  // built, with no record marked as default.
  std::optional<std::string> default_id;
  if (const auto device = host.default_input_device()) {
    if (const auto id = device->id()) {
      default_id = id->text();
    }
  }
  auto devices = host.input_devices();
  // Only a failed enumeration is an error; a host with no inputs gives an empty array.
  if (!devices) {
    return std::unexpected(fmt::format("枚举设备失败: {}", devices.error()));
  }
  Json list = Json::array();
  for (const AudioInputDevice& record : list_input_devices(*devices, default_id)) {
    list.push_back(to_json(record));
  }
  return list;
}

}  // namespace

boost::asio::awaitable<framework::PageReplyValue> get_audio_device_info(CommandCall call) {
  auto host = audio_host_of(call);
  if (!host) {
    co_return std::unexpected(std::move(host.error()));
  }
  // The closure holds its own shared pointer, so the host stays alive while the job runs on the
  // pool.
  auto read = [host = std::move(*host)] { return device_info(*host); };
  co_return co_await run_blocking_job(call.blocking_pool(), std::move(read), "get_audio_device_info 失败");
}

boost::asio::awaitable<framework::PageReplyValue> list_audio_input_devices(CommandCall call) {
  auto host = audio_host_of(call);
  if (!host) {
    co_return std::unexpected(std::move(host.error()));
  }
  auto list = [host = std::move(*host)] { return device_list(*host); };
  co_return co_await run_blocking_job(call.blocking_pool(), std::move(list), "list_audio_input_devices 失败");
}

boost::asio::awaitable<framework::PageReplyValue> start_microphone_level_probe(CommandCall call) {
  const auto& probe = call.services().mic_probe;
  if (!probe) {
    co_return std::unexpected(std::string("microphone probe unavailable"));
  }
  // The probe's own error text reaches the page unchanged.
  auto started = probe->start(call.optional_text("deviceId"));
  if (!started) {
    co_return std::unexpected(std::move(started.error()));
  }
  co_return Json(*started);
}

// Stopping replies null even when no probe is registered, so a page can call it without knowing
// whether one was started.
boost::asio::awaitable<framework::PageReplyValue> stop_microphone_level_probe(CommandCall call) {
  if (const auto& probe = call.services().mic_probe) {
    probe->stop();
  }
  co_return Json(nullptr);
}

}  // namespace talvoro::app::commands
