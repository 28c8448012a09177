#pragma once

#include <optional>
#include <string>

#include "common/json.hpp"

namespace talvoro::core {

// One entry of the microphone list shown on the settings page.
struct AudioInputDevice {
  std::string id{};
  std::string name{};
  std::string display_name{};
  std::optional<std::string> manufacturer{};
  // The transport: "built_in", "usb", "bluetooth", "pci", "firewire", "thunderbolt", "hdmi", "line",
  // "spdif", "network", "virtual", "display_port" or "aggregate".
  std::optional<std::string> interface_type{};
  bool is_default = false;
  std::optional<std::string> identity_hint{};

  bool operator==(const AudioInputDevice&) const = default;
};

// All 7 keys in declaration order; absent values are null.
common::json::Json to_json(const AudioInputDevice& device);

}  // namespace talvoro::core
