#pragma once

#include <string_view>

namespace talvoro::core {

// Han character to pinyin: the toneless, lower-case syllable of a character's primary Mandarin reading.
class PinyinTable {
 public:
  virtual ~PinyinTable() = default;

  // Empty for a character without a reading (Latin letters, digits, punctuation, unknown characters).
  // The view stays valid as long as the table.
  virtual std::string_view syllable(char32_t c) const = 0;
};

// The table generated from the Unicode Han database (kMandarin, first reading; ü is spelled "v"),
// covering U+3400–U+9FFF and U+F900–U+FAFF. Lives for the whole process.
const PinyinTable& unihan_pinyin_table();

}  // namespace talvoro::core
