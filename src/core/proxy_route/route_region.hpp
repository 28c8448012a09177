#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enum_words.hpp"

namespace talvoro::core {

// The two deployments of the voice proxy.
enum class RouteRegion : std::uint8_t { Cn = 0, Intl = 1 };

// The region a build-region text stands for: "cn" (after trimming white space) is Cn, anything else
// is Intl.
RouteRegion region_of_build_text(std::string_view build_region);

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::RouteRegion> {
  static constexpr std::array<std::string_view, 2> words{"cn", "intl"};
  static constexpr std::array<std::string_view, 2> names{"Cn", "Intl"};
};
