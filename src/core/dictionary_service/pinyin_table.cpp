/*
 * Finds a character's syllable through two generated arrays, one per code-point block, whose
 * numbers point into a shared syllable list.
 */
#include "core/dictionary_service/pinyin_table.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace talvoro::core {
namespace {

#include "core/dictionary_service/pinyin_table_data.inc"

template <std::size_t N>
std::string_view lookup(const std::array<std::uint16_t, N>& readings, char32_t first, char32_t c) {
  // The lower bound is tested first because the unsigned subtraction would wrap below it.
  if (c < first || c - first >= N) {
    return {};
  }
  const std::uint16_t number = readings[c - first];
  // Numbers start at one: 1 selects `kSyllables[0]`, and 0 means no reading.
  return number == 0 ? std::string_view{} : kSyllables[number - 1];
}

class UnihanPinyinTable final : public PinyinTable {
 public:
  std::string_view syllable(char32_t c) const override {
    if (c < kReadingsF900First) {
      return lookup(kReadings3400, kReadings3400First, c);
    }
    return lookup(kReadingsF900, kReadingsF900First, c);
  }
};

}  // namespace

const PinyinTable& unihan_pinyin_table() {
  static const UnihanPinyinTable table;
  return table;
}

}  // namespace talvoro::core
