/*
 * Turns the host's devices into the records the page shows. Each device first becomes a
 * provisional record with fallbacks for missing details, and names are counted along the way. Only
 * when all names are known can a second pass set display names, hints and the default mark, which
 * the final sort depends on.
 */
#include "app/commands/audio_device_list.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/unicode_case.hpp"
#include "common/utf8.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;
using platform::audio_input::DeviceDescription;

constexpr std::uint32_t kFnvOffsetBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

bool is_blank(std::string_view text) { return common::utf8::trim(text).empty(); }

// Names are compared trimmed and in lower case, so "USB Mic" and " usb mic " count as the same
// name.
std::string name_key(std::string_view name) { return common::unicode::to_lower(common::utf8::trim(name)); }

AudioInputDevice provisional_record(const platform::audio_input::InputDevice& device) {
  AudioInputDevice record;
  const auto details = device.details();
  record.name = details && !is_blank(details->name) ? details->name : std::string(kUnknownDevice);
  const auto id = device.id();
  // Without a device id the name stands in, so the id is never left unset.
  record.id = id ? id->text() : record.name;
  if (details && details->manufacturer) {
    const std::string_view manufacturer = common::utf8::trim(*details->manufacturer);
    // A manufacturer that is blank or merely repeats the name adds nothing for the user and is
    // left out.
    if (!manufacturer.empty() && !common::ascii::equals_ignoring_case(manufacturer, record.name)) {
      record.manufacturer = std::string(manufacturer);
    }
  }
  if (details) {
    if (const auto word = platform::audio_input::connection_word(details->connection)) {
      record.interface_type = std::string(*word);
    }
  }
  return record;
}

}  // namespace

Json to_json(const AudioInputDevice& device) {
  Json record = Json::object();
  record["id"] = device.id;
  record["name"] = device.name;
  record["display_name"] = device.display_name;
  // Optional fields are omitted when unset, not written as null.
  if (device.manufacturer) {
    record["manufacturer"] = *device.manufacturer;
  }
  if (device.interface_type) {
    record["interface_type"] = *device.interface_type;
  }
  record["is_default"] = device.is_default;
  if (device.identity_hint) {
    record["identity_hint"] = *device.identity_hint;
  }
  return record;
}

std::string identity_hint(std::string_view id) {
  std::uint32_t hash = kFnvOffsetBasis;
  for (const char c : id) {
    // FNV-1a mixes the byte in before multiplying. The unsigned cast matters: a negative char
    // would sign-extend and change the upper bits of the hash. The multiplication wraps modulo
    // 2^32 as intended.
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return fmt::format("{:04X}", hash & 0xffffu);
}

std::vector<AudioInputDevice> list_input_devices(
    const std::vector<std::shared_ptr<platform::audio_input::InputDevice>>& devices,
    const std::optional<std::string>& default_id) {
  std::vector<AudioInputDevice> records;
  records.reserve(devices.size());
  std::map<std::string, std::size_t> names;
  for (const auto& device : devices) {
    records.push_back(provisional_record(*device));
    ++names[name_key(records.back().name)];
  }
  for (AudioInputDevice& record : records) {
    // Every member of a duplicate group gets a hint, the first one included. Two devices named
    // "Mic" with hints E90B and 1A2F show as "Mic · E90B" and "Mic · 1A2F", while a unique name is
    // shown as it is.
    if (names[name_key(record.name)] >= 2) {
      record.identity_hint = identity_hint(record.id);
      record.display_name = fmt::format("{} · {}", record.name, *record.identity_hint);
    } else {
      record.display_name = record.name;
    }
    record.is_default = default_id && *default_id == record.id;
  }
  // Stability keeps the host's order for records whose default mark and lower-cased display name
  // are equal.
  std::ranges::stable_sort(records, [](const AudioInputDevice& a, const AudioInputDevice& b) {
    if (a.is_default != b.is_default) {
      return a.is_default;
    }
    return common::unicode::to_lower(a.display_name) < common::unicode::to_lower(b.display_name);
  });
  return records;
}

}  // namespace talvoro::app::commands
