#pragma once

// Enumerations that travel as words. An enumeration opts in by specialising `EnumWords` with the
// wire words and the variant names (what log lines and error texts print), both in value order;
// values must run from 0 without gaps.
//
//   template <> struct EnumWords<Scene> {
//     static constexpr std::array<std::string_view, 4> words{"chat_reply", ...};
//     static constexpr std::array<std::string_view, 4> names{"ChatReply", ...};
//   };

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace talvoro::common {

template <typename E>
struct EnumWords;

template <typename E>
concept WordEnum = std::is_enum_v<E> && requires {
  EnumWords<E>::words;
  EnumWords<E>::names;
};

template <WordEnum E>
constexpr std::size_t enum_count() {
  return EnumWords<E>::words.size();
}

template <WordEnum E>
constexpr std::string_view to_word(E value) {
  return EnumWords<E>::words[static_cast<std::size_t>(value)];
}

template <WordEnum E>
constexpr std::string_view variant_name(E value) {
  return EnumWords<E>::names[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match of a wire word; no trimming.
template <WordEnum E>
constexpr std::optional<E> from_word(std::string_view word) {
  const auto& words = EnumWords<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) {
      return static_cast<E>(i);
    }
  }
  return std::nullopt;
}

template <WordEnum E>
constexpr std::optional<E> from_index(std::size_t index) {
  if (index >= EnumWords<E>::words.size()) {
    return std::nullopt;
  }
  return static_cast<E>(index);
}

}  // namespace talvoro::common
