#pragma once

// Pinyin similarity for near-sound aliases: a syllable is split into its initial and final, and two
// syllables score 1.0 when equal, else 0.5 per equal part and 0.3 per part that is a commonly confused
// pair (z/zh, n/l, an/ang, in/ing…). Scores are single-precision, as the thresholds are.

#include <string_view>
#include <utility>

namespace talvoro::core::dictionary_service {

// The lowest mean syllable score at which a stretch of text counts as sounding like an alias.
inline constexpr float kNearSoundThreshold = 0.82F;

// (initial, final), both slices of the syllable; the initial is empty for syllables such as "an".
std::pair<std::string_view, std::string_view> split_initial_final(std::string_view syllable);

// A syllable split once, with the confused counterpart of each part (empty when it has none), so that
// scoring it against many others compares only short slices. Views into the syllable's own text.
struct SplitSyllable {
  std::string_view whole;
  std::string_view initial;
  std::string_view final_part;
  std::string_view confused_initial;
  std::string_view confused_final;
};

SplitSyllable split_syllable(std::string_view syllable);

// The score of a syllable of the text against a syllable of the alias.
float syllable_score(const SplitSyllable& text_syllable, const SplitSyllable& alias_syllable);
float syllable_score(std::string_view text_syllable, std::string_view alias_syllable);

}  // namespace talvoro::core::dictionary_service
