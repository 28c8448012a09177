/*
 * Turns the text of environment variables into the switches of a recording. Each function reads
 * its one variable anew through the lookup it is handed and keeps no state, so they can be called
 * in any order. Text that fits no accepted form gives a usable setting instead of an error.
 */
#include "app/runtime/recording_switches.hpp"

#include <array>
#include <algorithm>
#include <string_view>

#include "common/ascii.hpp"
#include "common/switch_values.hpp"
#include "common/utf8.hpp"

namespace talvoro::app {
namespace {

constexpr std::chrono::milliseconds kDefaultPostRoll{250};
constexpr std::uint64_t kMaxPostRollMs = 1000;
constexpr std::string_view kByokProvider = "deepgram_byok";

}  // namespace

bool asr_streaming_enabled_by_default(const common::EnvLookup& env) {
  const auto value = env("ASR_STREAMING");
  if (!value) {
    return true;
  }
  constexpr std::array<std::string_view, 5> kOff{"", "0", "no", "off", "false"};
  return std::ranges::find(kOff, common::switch_word(*value)) == kOff.end();
}

bool mock_asr_enabled(const common::EnvLookup& env) {
  const auto value = env("MOCK_ASR");
  return value && *value == "1";
}

std::chrono::milliseconds stop_post_roll_duration(const common::EnvLookup& env) {
  const auto value = env("ASR_STOP_POST_ROLL_MS");
  if (!value) {
    return kDefaultPostRoll;
  }
  const auto millis = common::parse_unsigned_decimal(common::utf8::trim(*value));
  // A value above the limit falls back to the default rather than being cut down to it: 1000 gives
  // 1000 ms, 1001 gives 250 ms.
  if (!millis || *millis > kMaxPostRollMs) {
    return kDefaultPostRoll;
  }
  return std::chrono::milliseconds(*millis);
}

bool byok_recognition_requested(const common::EnvLookup& env) {
  const auto value = env("ASR_DEV_PROVIDER");
  return value && value->size() == kByokProvider.size() && common::ascii::equals_ignoring_case(*value, kByokProvider);
}

}  // namespace talvoro::app
