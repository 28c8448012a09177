/*
 * Splits pinyin syllables into initial and final and scores how alike two of them sound. Splitting
 * also looks up the confused counterpart of each part, so scoring needs just a few short
 * comparisons.
 */
#include "core/dictionary_service/near_sound.hpp"

#include <array>
#include <string_view>

namespace talvoro::core::dictionary_service {
namespace {

// Two equal parts add up to 1.0, an equal and a confused one to 0.8, which lies below
// `kNearSoundThreshold`; the near-sound search relies on that gap.
constexpr float kEqualPart = 0.5F;
constexpr float kConfusedPart = 0.3F;

using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::array<Pair, 4> kConfusedInitials = {{{"z", "zh"}, {"c", "ch"}, {"s", "sh"}, {"n", "l"}}};
constexpr std::array<Pair, 6> kConfusedFinals = {
    {{"an", "ang"}, {"en", "eng"}, {"in", "ing"}, {"ian", "iang"}, {"uan", "uang"}, {"uen", "ueng"}}};

template <std::size_t N>
std::string_view confused_with(std::string_view part, const std::array<Pair, N>& confused) {
  // Looks both ways: "z" gives "zh", and "zh" gives "z".
  for (const auto& [x, y] : confused) {
    if (part == x) {
      return y;
    }
    if (part == y) {
      return x;
    }
  }
  return {};
}

float part_score(std::string_view text_part, std::string_view text_confused, std::string_view alias_part) {
  if (text_part == alias_part) {
    return kEqualPart;
  }
  // Without the emptiness test, "b" against the empty initial of "an" would earn 0.3, because a
  // missing counterpart is empty too.
  return !text_confused.empty() && text_confused == alias_part ? kConfusedPart : 0.0F;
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
  // Must come before the single letters, or "zhang" would split into "z" and "hang".
  if (syllable.starts_with("zh") || syllable.starts_with("ch") || syllable.starts_with("sh")) {
    return {syllable.substr(0, 2), syllable.substr(2)};
  }
  if (is_single_letter_initial(syllable.front())) {
    return {syllable.substr(0, 1), syllable.substr(1)};
  }
  return {std::string_view{}, syllable};
}

SplitSyllable split_syllable(std::string_view syllable) {
  const auto [initial, final_part] = split_initial_final(syllable);
  return SplitSyllable{syllable, initial, final_part, confused_with(initial, kConfusedInitials),
                       confused_with(final_part, kConfusedFinals)};
}

float syllable_score(const SplitSyllable& text_syllable, const SplitSyllable& alias_syllable) {
  if (text_syllable.whole == alias_syllable.whole) {
    return 1.0F;
  }
  // For "zang" against "zhang" the initials are a confused pair and the finals equal, 0.3 + 0.5 =
  // 0.8; two empty initials count as equal.
  return part_score(text_syllable.initial, text_syllable.confused_initial, alias_syllable.initial) +
         part_score(text_syllable.final_part, text_syllable.confused_final, alias_syllable.final_part);
}

float syllable_score(std::string_view text_syllable, std::string_view alias_syllable) {
  return syllable_score(split_syllable(text_syllable), split_syllable(alias_syllable));
}

}  // namespace talvoro::core::dictionary_service
