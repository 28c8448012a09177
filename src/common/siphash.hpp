#pragma once

// SipHash-c-d over a byte string with a 128-bit key (two 64-bit halves). The selection digest and the
// window-title labels use the 1-3 variant with both halves zero.

#include <cstdint>
#include <string_view>

namespace talvoro::common::siphash {

std::uint64_t hash(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1,
                   std::string_view bytes);

}  // namespace talvoro::common::siphash
