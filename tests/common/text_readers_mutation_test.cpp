// Seeded mutations of valid UTF-8 and RFC 3339 texts through their readers. Nothing may escape as an
// exception; UTF-8 helpers must agree with ICU on what is valid and must hand out valid text; an accepted
// time stamp must name a real instant (written back in its own offset it shows the same date and time) and
// durations between accepted stamps must be exact.

#include <unicode/ustring.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/utf8.hpp"
#include "support/mutations.hpp"

namespace talvoro::common {
namespace {

using std::chrono::system_clock;

// Texts tried in each test, unless five breaches end its loop sooner.
constexpr std::size_t kMutations = 3000;

// Asks ICU only for the converted length: with a capacity of 0, valid text that has at least one
// unit ends in U_BUFFER_OVERFLOW_ERROR and empty text in success. Malformed text ends in another
// error, so both of these outcomes mean valid.
bool icu_says_valid(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// Returns the first broken rule, or an empty string when all of them hold.
std::string utf8_breach(const std::string& text) {
  const bool valid = utf8::is_valid(text);
  if (valid != icu_says_valid(text)) {
    return valid ? "is_valid accepted what ICU refuses" : "is_valid refused what ICU accepts";
  }
  const std::string clean = utf8::sanitize(text);
  if (!utf8::is_valid(clean) || (valid && clean != text)) {
    return "sanitize gave invalid text or changed valid text";
  }
  std::size_t iterated = 0;
  for ([[maybe_unused]] char32_t c : utf8::CodePoints(text)) {
    ++iterated;
  }
  const std::size_t count = utf8::char_count(text);
  // A broken sequence must count as many characters as sanitize puts in for it, or the count of
  // the clean text would differ.
  if (count != iterated || count != utf8::to_code_points(text).size() || utf8::char_count(clean) != count) {
    return "character counts disagree";
  }
  if (utf8::from_code_points(utf8::to_code_points(clean)) != clean) {
    return "code points do not encode back";
  }
  // The last value lies past the end, where min(n, count) demands the whole text.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, count / 2, count + 1}) {
    const std::string_view head = utf8::take_chars(text, n);
    if (!text.starts_with(head) || utf8::char_count(head) != std::min(n, count) ||
        utf8::byte_offset_of_char(text, n) != head.size() || (valid && !utf8::is_valid(head))) {
      return "take_chars cut inside a character or took the wrong count";
    }
  }
  const std::string_view trimmed = utf8::trim(text);
  if (text.find(trimmed) == std::string::npos || (valid && !utf8::is_valid(trimmed))) {
    return "trim gave text that is not a valid part of the input";
  }
  return {};
}

// The offset an accepted stamp names (it ends in "Z" or "±HH:MM").
std::chrono::seconds offset_of(std::string_view stamp) {
  if (stamp.back() == 'Z' || stamp.back() == 'z') {
    return std::chrono::seconds{0};
  }
  // The last six bytes are the sign, two hour digits, a colon and two minute digits: "-05:30"
  // gives 5 * 60 + 30 = 330 minutes, so -19800 seconds.
  const std::string_view offset = stamp.substr(stamp.size() - 6);
  const int minutes = ((offset[1] - '0') * 10 + (offset[2] - '0')) * 60 + (offset[4] - '0') * 10 + (offset[5] - '0');
  return std::chrono::seconds{(offset[0] == '-' ? -minutes : minutes) * 60};
}

// A refused text is no breach and leaves `previous` alone; an accepted one replaces it only after
// passing both checks.
std::string time_breach(const std::string& text, std::optional<system_clock::time_point>& previous) {
  const auto parsed = parse_rfc3339(text);
  if (!parsed) {
    return {};
  }
  // The system clock has no time point for second 60, so such a stamp cannot be written back as it
  // was read.
  const bool leap_second = text.substr(17, 2) == "60";
  if (!leap_second) {
    std::string fields = text.substr(0, 19);
    // The input may separate date and time with a space or "t", while the comparison needs the "T"
    // of the formatter.
    fields[10] = 'T';
    if (format_rfc3339_auto_precision(*parsed, offset_of(text)).substr(0, 19) != fields) {
      return "accepted a date or time that does not exist";
    }
  }
  if (previous) {
    const auto nanos = [](system_clock::time_point at) {
      // Two 64-bit nanosecond counts near opposite ends of the range differ by more than 64 bits
      // hold, so the subtraction is done in 128. The division cuts toward zero: -1,500,000 ns must
      // come out as -1 ms.
      return static_cast<__int128>(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
    };
    const auto exact = static_cast<std::int64_t>((nanos(*parsed) - nanos(*previous)) / 1'000'000);
    if (millis_between(*previous, *parsed) != exact) {
      return "the duration from the previous stamp is wrong";
    }
  }
  previous = *parsed;
  return {};
}

// Runs the check on one mutated text after another and turns an escaped standard exception into a
// breach, so the loop goes on and the text that caused it is printed.
template <typename Check>
void expect_no_breach(testing::Mutator& mutator, Check check) {
  int breaches = 0;
  for (std::size_t i = 0; i < kMutations && breaches < 5; ++i) {
    const std::string text = mutator.next();
    std::string breach;
    try {
      breach = check(text);
    } catch (const std::exception& error) {
      breach = std::string("exception escaped: ") + error.what();
    }
    if (!breach.empty()) {
      ADD_FAILURE() << breach << " on \"" << testing::printable(text) << "\"";
      ++breaches;
    }
  }
}

TEST(TextReadersMutation, Utf8HelpersKeepTheirContract) {
  testing::Mutator mutator(0x0dd1f7e,
                           {"语音输入 voice input", "\xe3\x80\x80 全角空格\xe3\x80\x80", "🎤 emoji \xf0\x9f\x98\x80!",
                            "a\xc2\xa0" "b\xe2\x80\xa8" "c", "plain ascii"},
                           {"\xf4\x90\x80\x80", "\xe0\x80\xaf", "\xc1\xbf", "\xf8\x88\x80\x80\x80"});
  expect_no_breach(mutator, utf8_breach);
}

TEST(TextReadersMutation, AcceptedTimeStampsNameRealInstants) {
  // The stamps of 2262 and 1677 lie within a second of the ends of a signed 64-bit nanosecond
  // count.
  testing::Mutator mutator(0x71e5ca1e,
                           {"2026-12-15T19:22:16.123+08:00", "2024-02-29T23:59:59Z", "2016-12-31T23:59:60Z",
                            "2026-12-15 05:52:16.123456-05:30", "1970-01-01T00:00:00.000+00:00",
                            "2262-04-11T23:47:15.999Z", "1677-09-21T00:12:44Z", "2000-02-29t12:00:00z"},
                           {"1", "2", "3", "5", "6", "60", "31", "29", "30", "00", "+14:00", "Z", "9999", "0000"});
  // Kept across the calls, so each accepted stamp is measured against an earlier accepted one.
  std::optional<system_clock::time_point> previous;
  expect_no_breach(mutator, [&previous](const std::string& text) { return time_breach(text, previous); });
}

}  // namespace
}  // namespace talvoro::common
