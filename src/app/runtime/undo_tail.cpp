/*
 * Trims and decodes both texts to code points before comparing their tails, so the window counts
 * characters and cannot split a multi-byte one.
 */
#include "app/runtime/undo_tail.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "common/utf8.hpp"

namespace talvoro::app {
namespace {

constexpr std::size_t kTailWindow = 20;

}  // namespace

bool undo_tail_matches(std::string_view inserted, std::string_view before_caret) {
  const std::u32string insert = common::utf8::to_code_points(common::utf8::trim_end(inserted));
  const std::u32string before = common::utf8::to_code_points(common::utf8::trim_end(before_caret));
  if (insert.empty() || before.empty()) {
    return true;
  }
  // The shortest length wins, so neither iterator passes its begin: 12 inserted characters against
  // 3 before the caret compare only 3.
  const std::size_t n = std::min({insert.size(), before.size(), kTailWindow});
  return std::equal(insert.end() - static_cast<std::ptrdiff_t>(n), insert.end(),
                    before.end() - static_cast<std::ptrdiff_t>(n));
}

}  // namespace talvoro::app
