/*
 * Checks Base64 encoding and decoding against one table in both directions, then checks that
 * malformed text is refused.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

namespace talvoro::common {
namespace {

TEST(Base64, EncodesTheStandardAlphabetWithPaddingAndDecodesItBack) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  // The last case splits fb ff bf into 62, 63, 62, 63, the values that the URL-safe alphabet
  // writes differently.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
    const auto decoded = base64_decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes) << c.text;
  }
}

TEST(Base64, DecodingRefusesWhatIsNotPaddedStandardBase64) {
  // Covers missing or misplaced padding, foreign characters, the URL-safe alphabet and a trailing
  // newline.
  for (const std::string_view text : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm-_", "Zm9v\n"}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace talvoro::common
