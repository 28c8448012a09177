// The environment switches of recording start and stop.

#include <gtest/gtest.h>

#include "app/runtime/recording_switches.hpp"
#include "support/fake_environment.hpp"

namespace talvoro::app {
namespace {

using testing::fake_environment;

// A nullopt value gives an environment with no entries, so the variable is unset, while an empty
// string gives an entry that is present but empty. The streaming table depends on the difference:
// unset is on, "" is off.
common::EnvLookup with(std::string_view name, std::optional<std::string> value) {
  if (!value) {
    return fake_environment({});
  }
  return fake_environment({{std::string(name), *value}});
}

TEST(RecordingSwitchesTest, StreamingIsOnUnlessTheSwitchSaysOff) {
  // Spaces around the word, including the wide space U+3000, and its case are ignored, so " OFF "
  // turns streaming off. The whole word is compared, not a prefix: "offline" stays on.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"", false},     {"  ", false},  {"0", false},   {"no", false},  {" OFF ", false},
      {"False", false},     {"\u3000off", false}, {"1", true}, {"2", true},   {"yes", true},  {"offline", true},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(asr_streaming_enabled_by_default(with("ASR_STREAMING", value)), expected) << value.value_or("<unset>");
  }
}

TEST(RecordingSwitchesTest, MockRecognitionOnlyForExactlyOne) {
  // Neither spaces nor numeric value count here: " 1" and "01" both leave the mock off.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"1", true}, {" 1", false}, {"true", false}, {"01", false}, {"", false}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(mock_asr_enabled(with("MOCK_ASR", value)), expected) << value.value_or("<unset>");
  }
}

TEST(RecordingSwitchesTest, PostRollIsBoundedAndFallsBackTo250) {
  // A value out of range is not clamped: "1001" gives 250, not 1000. One plus sign and outer
  // spaces are accepted, so " 300 " is 300, while "++3", an inner space, a unit or an overflowing
  // number falls back.
  const std::pair<std::optional<std::string>, int> cases[] = {
      {std::nullopt, 250}, {"1000", 1000}, {"1001", 250}, {"-5", 250},    {"+", 250},  {"30ms", 250},
      {"", 250},           {"+300", 300},  {" 300 ", 300}, {"0", 0},      {"++3", 250}, {"99999999999999999999999", 250},
      {"3 00", 250},       {"+0", 0},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(stop_post_roll_duration(with("ASR_STOP_POST_ROLL_MS", value)), std::chrono::milliseconds(expected))
        << value.value_or("<unset>");
  }
}

TEST(RecordingSwitchesTest, TheBringYourOwnKeyProviderIsMatchedIgnoringCaseWithoutTrimming) {
  // The full name has to match, so "deepgram" alone is not enough.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false},     {"deepgram_byok", true},  {"DeepGram_BYOK", true}, {" deepgram_byok", false},
      {"deepgram_byok ", false}, {"deepgram", false},      {"", false},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(byok_recognition_requested(with("ASR_DEV_PROVIDER", value)), expected) << value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace talvoro::app
