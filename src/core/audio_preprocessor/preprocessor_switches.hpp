#pragma once

// The preprocessor's silence pads, from "ASR_LEAD_SILENCE_PAD_MS" and "ASR_TAIL_SILENCE_PAD_MS".

#include <cstdint>

#include "common/environment.hpp"

namespace talvoro::core {

inline constexpr std::uint64_t kDefaultLeadSilencePadMs = 400;
inline constexpr std::uint64_t kDefaultTailSilencePadMs = 200;

// A whole number 0 to 1000 (trimmed, an optional leading '+'); unset, unreadable or above 1000 -> the
// default.
std::uint64_t lead_silence_pad_ms(const common::EnvLookup& env);
std::uint64_t tail_silence_pad_ms(const common::EnvLookup& env);

}  // namespace talvoro::core
