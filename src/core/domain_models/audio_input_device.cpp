/*
 * Turns one microphone entry into a JSON object: plain fields are assigned directly, while
 * optional ones go through a shared helper so that their keys stay present without a value.
 */
#include "core/domain_models/audio_input_device.hpp"

namespace talvoro::core {

common::json::Json to_json(const AudioInputDevice& device) {
  using common::json::optional_json;
  common::json::Json out;
  out["id"] = device.id;
  out["name"] = device.name;
  out["display_name"] = device.display_name;
  out["manufacturer"] = optional_json(device.manufacturer);
  out["interface_type"] = optional_json(device.interface_type);
  out["is_default"] = device.is_default;
  out["identity_hint"] = optional_json(device.identity_hint);
  return out;
}

}  // namespace talvoro::core
