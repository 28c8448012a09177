#pragma once

// The settings page's list of microphones: one record per input device of the audio layer, with the
// identifier text the stored preference and the capture's device resolution use, a name to show, and
// a short identity hint that tells devices of the same name apart. Sorted with the default input
// first, then by the shown name in lower case.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "platform/audio_input/audio_input.hpp"

namespace talvoro::app::commands {

// The name of a device whose description is missing or blank.
inline constexpr std::string_view kUnknownDevice = "未知设备";

struct AudioInputDevice {
  std::string id;
  std::string name;
  std::string display_name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> interface_type;
  bool is_default = false;
  std::optional<std::string> identity_hint;
};

common::json::Json to_json(const AudioInputDevice& device);

// Four uppercase hexadecimal digits: the low 16 bits of the 32-bit FNV-1a hash of `id` ("abc" → "E90B").
std::string identity_hint(std::string_view id);

// `devices` in the host's order; `default_id` the default input's identifier text, if any.
std::vector<AudioInputDevice> list_input_devices(const std::vector<std::shared_ptr<platform::audio_input::InputDevice>>& devices,
                                                 const std::optional<std::string>& default_id);

}  // namespace talvoro::app::commands
