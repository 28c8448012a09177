#include "core/dictionary_service/near_sound.hpp"

#include <array>
#include <string_view>

namespace talvoro::core::dictionary_service {
namespace {

constexpr float kEqualPart = 0.5F;
constexpr float kConfusedPart = 0.3F;

using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::array<Pair, 4> kConfusedInitials = {{{"z", "zh"}, {"c", "ch"}, {"s", "sh"}, {"n", "l"}}};
constexpr std::array<Pair, 6> kConfusedFinals = {
    {{"an", "ang"}, {"en", "eng"}, {"in", "ing"}, {"ian", "iang"}, {"uan", "uang"}, {"uen", "ueng"}}};

template <std::size_t N>
float part_score(std::string_view a, std::string_view b, const std::array<Pair, N>& confused) {
  if (a == b) {
    return kEqualPart;
  }
  for (const auto& [x, y] : confused) {
    if ((a == x && b == y) || (a == y && b == x)) {
      return kConfusedPart;
    }
  }
  return 0.0F;
}

bool is_single_letter_initial(char c) {
  constexpr std::string_view kInitials = "bcdfghjklmnpqrstwxyz";  // y and w count as initials
  return kInitials.find(c) != std::string_view::npos;
}

}  // namespace

std::pair<std::string_view, std::string_view> split_initial_final(std::string_view syllable) {
  if (syllable.empty()) {
    return {};
  }
  if (syllable.starts_with("zh") || syllable.starts_with("ch") || syllable.starts_with("sh")) {
    return {syllable.substr(0, 2), syllable.substr(2)};
  }
  if (is_single_letter_initial(syllable.front())) {
    return {syllable.substr(0, 1), syllable.substr(1)};
  }
  return {std::string_view{}, syllable};
}

float syllable_score(std::string_view text_syllable, std::string_view alias_syllable) {
  if (text_syllable == alias_syllable) {
    return 1.0F;
  }
  const auto [text_initial, text_final] = split_initial_final(text_syllable);
  const auto [alias_initial, alias_final] = split_initial_final(alias_syllable);
  return part_score(text_initial, alias_initial, kConfusedInitials) +
         part_score(text_final, alias_final, kConfusedFinals);
}

}  // namespace talvoro::core::dictionary_service
