#include "platform/audio_input/audio_input.hpp"

namespace talvoro::platform::audio_input {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::Other:
      break;
  }
  return "Other";
}

std::optional<DeviceId> DeviceId::parse(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  return DeviceId{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

}  // namespace talvoro::platform::audio_input
