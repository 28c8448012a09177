#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "preferences_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/test_names.hpp"

namespace talvoro::testing {
namespace {

using core::UserPreferences;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST(UpdateCacheOnlyTest, RegisteredHotkeysReachTheCacheButNotTheRows) {
  PreferencesSandbox sandbox;
  sandbox.store({{"hotkey_main", "ctrl+shift+space"}});
  auto service = sandbox.started();
  LogCapture log;

  service->update_cache_only("hotkey_main", "alt+space");
  service->update_cache_only("hotkey_send", "f6");
  service->update_cache_only("hotkey_undo", "f7");

  const auto prefs = service->current();
  EXPECT_EQ(prefs.hotkey_main, "alt+space");
  EXPECT_EQ(prefs.hotkey_send, "f6");
  EXPECT_EQ(prefs.hotkey_undo, "f7");
  EXPECT_EQ(sandbox.stored("hotkey_main"), "ctrl+shift+space");
  EXPECT_EQ(sandbox.stored("hotkey_send"), std::nullopt);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[preferences] 缓存已更新: hotkey_main = alt+space",
                                                   "[preferences] 缓存已更新: hotkey_send = f6",
                                                   "[preferences] 缓存已更新: hotkey_undo = f7"}));
}

TEST(UpdateCacheOnlyTest, AMicrophoneIdentifierIsNeverLogged) {
  core::PreferencesService service(nullptr);
  LogCapture log;
  service.update_cache_only("mic_device_id", "usb-42");
  EXPECT_EQ(service.current().mic_device_id, "usb-42");
  service.update_cache_only("mic_device_id", "");
  EXPECT_EQ(service.current().mic_device_id, std::nullopt);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[preferences] 缓存已更新: mic_device_id = [redacted]",
                                                   "[preferences] 缓存已更新: mic_device_id = unset"}));
}

struct RejectedCase {
  std::string key;
  std::string value;
  std::string line;  // a prefix when it ends with ": "
};

void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.key << " = " << c.value; }

class RejectedCacheUpdateTest : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedCacheUpdateTest, LeavesTheCacheAsItWasWithOneLine) {
  const RejectedCase& c = GetParam();
  core::PreferencesService service(nullptr);
  // A Chinese-only destination in the cache, so that a non-Chinese source does not fit.
  ASSERT_TRUE(service.save_translation_preferences_blocking("zh", "style:sichuan"));
  const UserPreferences before = service.current();
  LogCapture log;

  service.update_cache_only(c.key, c.value);

  EXPECT_EQ(service.current(), before);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  if (c.line.ends_with(": ")) {
    EXPECT_THAT(lines[0], StartsWith(c.line));
  } else {
    EXPECT_EQ(lines[0], c.line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, RejectedCacheUpdateTest,
    ::testing::Values(
        RejectedCase{"mouse_middle_role", "wheel", "[preferences] update_cache_only rejected mouse_middle_role: wheel"},
        RejectedCase{"voice_trigger_mode", "Hold", "[preferences] update_cache_only rejected voice_trigger_mode: Hold"},
        RejectedCase{"send_long_press_action", "x",
                     "[preferences] update_cache_only rejected send_long_press_action: x"},
        RejectedCase{"history_text_retention", "30d",
                     "[preferences] update_cache_only rejected history_text_retention: 30d"},
        RejectedCase{"translation_target", "zh", "[preferences] update_cache_only rejected translation_target: zh"},
        RejectedCase{"translation_source_language", "en",
                     "[preferences] update_cache_only rejected translation_source_language: en"},
        RejectedCase{"translation_source_language", "xx",
                     "[preferences] update_cache_only rejected translation_source_language: xx"},
        RejectedCase{"translation_destination", "language:",
                     "[preferences] update_cache_only rejected translation_destination: language:"},
        RejectedCase{"mute_during_recording_enabled", "on",
                     "[preferences] update_cache_only rejected invalid mute_during_recording_enabled: on"},
        RejectedCase{"input_bindings", "[", "[preferences] update_cache_only rejected input_bindings: "},
        RejectedCase{"input_bindings", R"({"bindings":[]})",
                     "[preferences] update_cache_only rejected input_bindings: validate failed"},
        RejectedCase{"windows_keyboard_scheme", "right",
                     "[preferences] update_cache_only rejected windows_keyboard_scheme on non-Windows"},
        // Keys a save knows but the cache-only path does not.
        RejectedCase{"region", "intl", "[preferences] update_cache_only: 未知 key region"},
        RejectedCase{"onboarding_completed", "true", "[preferences] update_cache_only: 未知 key onboarding_completed"},
        RejectedCase{"default_bindings_notice", "shown",
                     "[preferences] update_cache_only: 未知 key default_bindings_notice"},
        RejectedCase{"made_up", "1", "[preferences] update_cache_only: 未知 key made_up"}),
    [](const ::testing::TestParamInfo<RejectedCase>& info) {
      return test_name_from_label(info.param.key + "_" + std::to_string(info.index));
    });

TEST(UpdateCacheOnlyTest, ATargetReplacesTheCachedPair) {
  core::PreferencesService service(nullptr);
  service.update_cache_only("translation_target", "en_to_zh");
  const auto prefs = service.current();
  EXPECT_EQ(prefs.translation_target, core::TranslationTarget::EnToZh);
  EXPECT_EQ(prefs.translation_source_language, "en");
  EXPECT_EQ(prefs.translation_destination, "language:zh");
}

}  // namespace
}  // namespace talvoro::testing
