#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enum_words.hpp"

namespace talvoro::core {

// The two edges of a role capture, as the key cluster emits them.
enum class TriggerEdge : std::uint8_t { Down, Up };

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::TriggerEdge> {
  static constexpr std::array<std::string_view, 2> words{"down", "up"};
  static constexpr std::array<std::string_view, 2> names{"Down", "Up"};
};
