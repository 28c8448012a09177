/*
 * Reads the two silence lengths through one parser, which differs between them only in variable
 * name and default.
 */
#include "core/audio_preprocessor/preprocessor_switches.hpp"

#include <string_view>

#include "common/switch_values.hpp"
#include "common/utf8.hpp"

namespace talvoro::core {

namespace {

std::uint64_t pad_ms(const common::EnvLookup& env, std::string_view name, std::uint64_t fallback) {
  constexpr std::uint64_t kMaxPadMs = 1000;
  const auto value = env(name);
  if (!value) {
    return fallback;
  }
  const auto parsed = common::parse_unsigned_decimal(common::utf8::trim(*value));
  // Values out of range are replaced, not clamped: "1000" is kept, but "1001" gives 400 for the
  // lead and 200 for the tail.
  return parsed && *parsed <= kMaxPadMs ? *parsed : fallback;
}

}  // namespace

std::uint64_t lead_silence_pad_ms(const common::EnvLookup& env) {
  return pad_ms(env, "ASR_LEAD_SILENCE_PAD_MS", kDefaultLeadSilencePadMs);
}

std::uint64_t tail_silence_pad_ms(const common::EnvLookup& env) {
  return pad_ms(env, "ASR_TAIL_SILENCE_PAD_MS", kDefaultTailSilencePadMs);
}

}  // namespace talvoro::core
