/*
 * Makes damaged variants of sample texts for feeding to parsers. `next` copies a sample and
 * applies a few random edits, each drawing its place and kind, and sometimes material from the
 * byte tables, tokens or other samples. All draws come from one generator seeded in the
 * constructor, so adding or reordering a draw changes the texts that follow. `printable` makes the
 * resulting bytes readable.
 */
#include "support/mutations.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace talvoro::testing {
namespace {

// The size is written out: removing a byte without lowering it would leave a '\0' in its place.
constexpr std::array<char, 30> kAwkwardBytes{
    '\0', '\xff', '\xfe', '\xc0', '\xc3', '\xe4', '\xed', '\xf0', '\x80', '\xbf', '"', '\'', '\\', '{', '}',
    '[',  ']',    ':',    ',',    '\n',   ' ',    '-',    '0',    '9',    '.',    'e', '&', '*', '#', '\t',
};

constexpr std::array<char, 5> kSeparators{'\0', '\n', ' ', ',', '\xff'};

const std::array<std::string_view, 14> kCommonTokens{
    "\\u0000", "\\ud800", "\xed\xa0\x80", "\xef\xbb\xbf", "1e999", "-0", "99999999999999999999", "null", "true",
    "\xe4\xb8\xad", "\xf0\x9f\x8e\xa4", "\r\n", "\x7f", "",
};

}  // namespace

Mutator::Mutator(std::uint64_t seed, std::vector<std::string> samples, std::vector<std::string> tokens)
    : random_(seed), samples_(std::move(samples)), tokens_(std::move(tokens)) {
  for (const std::string_view token : kCommonTokens) {
    tokens_.emplace_back(token);
  }
}

// A bound of 0 gives 0 instead of dividing by zero, so a caller that indexes with the result needs
// a non-empty container.
std::size_t Mutator::below(std::size_t bound) { return bound == 0 ? 0 : random_() % bound; }

std::string Mutator::next() {
  // Needs at least one sample.
  std::string text = samples_[below(samples_.size())];
  const std::size_t edits = 1 + below(4);
  for (std::size_t i = 0; i < edits; ++i) {
    edit(text);
  }
  return text;
}

void Mutator::edit(std::string& text) {
  // The ends are where a reader is most easily fooled (text after a complete value), so they are picked
  // far more often than their share.
  const std::size_t spot = below(16);
  // For a text of 10 bytes, spot 0 gives 0, spots 1 and 2 give 10, and spots 3 to 15 draw from 0
  // to 10, the end included.
  const std::size_t at = spot == 0 ? 0 : spot <= 2 ? text.size() : below(text.size() + 1);
  switch (below(9)) {
    case 0:
      // At the end there is no byte to change, so the edit leaves the text as it is.
      if (at < text.size()) {
        text[at] = static_cast<char>(text[at] ^ (1 << below(8)));
      }
      break;
    case 1:
      if (at < text.size()) {
        text[at] = kAwkwardBytes[below(kAwkwardBytes.size())];
      }
      break;
    case 2:
      text.insert(at, 1, kAwkwardBytes[below(kAwkwardBytes.size())]);
      break;
    case 3:
      text.insert(at, tokens_[below(tokens_.size())]);
      break;
    case 4:
      text.erase(at, 1 + below(8));
      break;
    case 5:
      text.resize(std::min(text.size(), at));
      break;
    case 6: {
      // With 10 bytes and `at` 7 the bound is min(40, 4), so the length is 1 to 4; `substr` cuts a
      // 4 down to the 3 bytes left.
      const std::size_t length = 1 + below(std::min<std::size_t>(40, text.size() - std::min(at, text.size()) + 1));
      const std::string span = text.substr(at, length);
      text.insert(at, span);
      break;
    }
    case 7:
      // A second value after a complete one, as a reader that stops early would never see it.
      text += kSeparators[below(kSeparators.size())];
      text += samples_[below(samples_.size())];
      break;
    default: {
      const std::string& other = samples_[below(samples_.size())];
      // An empty sample gives 0, which `substr` accepts, and nothing is inserted.
      const std::size_t from = below(other.size());
      text.insert(at, other.substr(from, 1 + below(40)));
      break;
    }
  }
}

std::string printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Where `char` is signed, a byte from 0x80 up would be negative and index outside `kHex`.
    const auto byte = static_cast<unsigned char>(c);
    // Backslash and quote are escaped too, so a backslash in the output always starts an escape: a
    // newline becomes \x0a.
    if (byte >= 0x20 && byte < 0x7f && c != '\\' && c != '"') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

}  // namespace talvoro::testing
