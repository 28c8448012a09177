/*
 * Checks how a window title is reduced to a comparable core, and how a title is described in a log
 * without being shown. The core loses a short application suffix and edge markers and is
 * lower-cased; the label holds only a character count and a hash.
 */
#include "core/title_match/title_match.hpp"

#include <string>

#include <gtest/gtest.h>

namespace talvoro::core::title_match {
namespace {

TEST(TitleCore, CutsShortApplicationSuffixesTrimsMarkersAndLowerCases) {
  struct Case {
    std::string title;
    std::string core;
  };
  // Tails are measured in bytes: 39 are cut after " - ", 40 are kept. Thirteen three-byte
  // ideographs make 39, fourteen make 42.
  const std::string long_tail(40, 'x');
  const Case cases[] = {
      {"main - project - Code Editor", "main - project"},
      {"Inbox | Mail \u2014 Browser", "inbox"},
      {"\u25CF notes.txt - Editor", "notes.txt"},
      {"notes.txt - Editor", "notes.txt"},
      {"*Notes.TXT", "notes.txt"},
      {"Title - ", "title"},
      {"doc - " + long_tail, "doc - " + long_tail},  // a 40-byte tail belongs to the title
      {"doc - " + std::string(39, 'x'), "doc"},
      {"x - " + long_tail + " | App", "x - " + long_tail},  // " - " keeps its long tail, " | " still cuts
      {" * \u2022\u3000", ""},
      {"\u3000\u25C9 Straße.md\u2B24\u00A0 - Editor", "straße.md"},  // U+3000, NBSP, other markers
      {"ÉTÉ — Ωmega", "été"},                                     // non-ASCII lower-casing
      {"a — b - c", "a"},                                           // " - " first, then " — "
      {"", ""},
      {"报告 - 应用程序应用程序应用程序应", "报告"},  // a 13-character, 39-byte tail
      {"报告 - 应用程序应用程序应用程序应用", "报告 - 应用程序应用程序应用程序应用"},  // 14 characters, 42 bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title_core(c.title), c.core) << c.title;
  }
}

TEST(TitleLogLabel, GivesCharacterCountAndHashWithoutTheTitle) {
  EXPECT_EQ(title_log_label("abc"), "len=3 hash=895a251d");
  EXPECT_EQ(title_log_label(""), "len=0 hash=23c53def");
  const std::string label = title_log_label("你好");
  EXPECT_TRUE(label.starts_with("len=2 hash=")) << label;
  EXPECT_EQ(label.size(), std::string("len=2 hash=").size() + 8);
  // Both titles have ten characters, so only the hash can tell their labels apart.
  EXPECT_NE(title_log_label("secret one"), title_log_label("secret two"));
}

}  // namespace
}  // namespace talvoro::core::title_match
