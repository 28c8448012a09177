/*
 * Checks a record parser that is told the record's own field names. Good text comes back whole,
 * with unknown keys kept in place, and bad text gives a fixed message with at most an own field's
 * name or a byte position.
 */
#include "common/json_record.hpp"

#include <gtest/gtest.h>

#include <array>

namespace talvoro::common::json {
namespace {

using namespace std::string_literals;

// An error names a repeated key only if it is one of these and repeats at the top level; lower
// down even `ok` goes unnamed.
constexpr std::array<std::string_view, 2> kFields{"ok", "card"};

TEST(JsonRecord, ReadsTheRecordAndSkipsUnknownKeys) {
  const auto parsed = parse_record(R"({"ok":true,"card":{"body":"b"},"extra":[1,1]})", kFields);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(dump(*parsed), R"({"ok":true,"card":{"body":"b"},"extra":[1,1]})");
}

// The errors are stored and shown, so no case may carry a fragment of the text ("秘密").
TEST(JsonRecord, RefusesBadTextNamingOnlyTheFaultAndWhere) {
  struct Case {
    std::string_view label;
    std::string text;
    std::string_view error;
  };
  // Positions count bytes from 1. The object before the first NUL takes 11 bytes, so the NUL is
  // byte 12. In the deep case the object is level 1 and takes 6 bytes so far, so the 256th
  // bracket, byte 262, opens level 257.
  const Case cases[] = {
      {"own field twice", R"({"ok":true,"ok":false})", "duplicate field `ok`"},
      {"unknown key twice", R"({"ok":true,"秘密":1,"秘密":2})", "duplicate field"},
      {"key twice inside a field", R"({"ok":true,"card":{"body":"秘密","body":"x"}})", "duplicate field"},
      {"own field's name twice lower down", R"({"card":{"ok":1,"ok":2}})", "duplicate field"},
      {"key twice inside an array", R"({"ok":true,"x":[{"k":1},{"k":1,"k":2}]})", "duplicate field"},
      {"NUL, then anything", "{\"ok\":true}\0秘密 {{{"s, "unexpected NUL byte at byte 12"},
      {"NUL inside a string", "{\"ok\":\"秘\0密\"}"s, "unexpected NUL byte at byte 11"},
      {"deeply nested", "{\"ok\":" + std::string(200'000, '['), "nesting deeper than 256 levels at byte 262"},
      {"number overflow", R"({"ok":true,"x":1e400})", "number out of range at byte 20"},
      {"syntax", R"({"ok":tru 秘密})", "syntax error at byte 10"},
      {"cut short", R"({"ok":true)", "unexpected end of input at byte 11"},
      {"bad UTF-8", "{\"ok\":\"\xff秘密\"}", "invalid UTF-8 at byte 8"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_record(c.text, kFields);
    ASSERT_FALSE(parsed.has_value()) << c.label;
    EXPECT_EQ(parsed.error(), c.error) << c.label;
  }
}

}  // namespace
}  // namespace talvoro::common::json
