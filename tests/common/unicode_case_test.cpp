/*
 * Checks that lower-casing reaches letters beyond ASCII, may give more code points than it got,
 * and leaves caseless and empty text unchanged.
 */
#include "common/unicode_case.hpp"

#include <gtest/gtest.h>

namespace talvoro::common::unicode {
namespace {

TEST(UnicodeCase, LowerCasesBeyondAscii) {
  EXPECT_EQ(to_lower("Notes.TXT"), "notes.txt");
  EXPECT_EQ(to_lower("ÄÖÜ ΣΟΦΙΑ"), "äöü σοφια");
  EXPECT_EQ(to_lower("İ"), "i\u0307");  // full mapping: two code points
  EXPECT_EQ(to_lower("中文标题"), "中文标题");
  EXPECT_EQ(to_lower(""), "");
}

}  // namespace
}  // namespace talvoro::common::unicode
