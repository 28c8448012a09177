/*
 * Checks how a config reply body becomes one rollout flag or an error text. Tables of raw JSON go
 * through parse_config_response, which returns either the flag or a string. Refusal messages are
 * compared word for word, and the refusal test also captures the log because a refusal is reported
 * there too.
 */
#include "core/config_client/config_response.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace talvoro::core {
namespace {

// A missing or empty rollout reads as false, and unknown keys are skipped. An array is read by
// position as ok, server_time, rollout, so [true,null,{...}] carries the flag in its third place.
TEST(ConfigResponse, ReadsTheRolloutFlag) {
  struct Case {
    std::string_view body;
    bool flag;
  };
  const Case cases[] = {
      {R"({"ok":true})", false},
      {R"({"ok":true,"rollout":{"rollout_short_press_model_first":true},"server_time":"x","extra":1})", true},
      {R"({"rollout":{"rollout_short_press_model_first":true,"other":[1]},"ok":true,"server_time":null})", true},
      {R"({"ok":true,"rollout":{}})", false},
      {R"([true,null,{"rollout_short_press_model_first":true}])", true},
      {R"({"ok":true,"rollout":[true]})", true},
  };
  for (const auto& c : cases) {
    const auto flag = parse_config_response(c.body);
    ASSERT_TRUE(flag.has_value()) << c.body << ": " << flag.error();
    EXPECT_EQ(*flag, c.flag) << c.body;
  }
}

// Without ok, or with ok false, the result is ok=false even when the flag is true. Null is refused
// for ok and rollout, though server_time accepts it in the table above.
TEST(ConfigResponse, RefusesOtherFormsWithTheParsersMessage) {
  talvoro::testing::LogCapture log;
  struct Case {
    std::string_view body;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"rollout":{"rollout_short_press_model_first":true}})", "ok=false"},
      {R"({"ok":false,"rollout":{"rollout_short_press_model_first":true}})", "ok=false"},
      {R"({"ok":"yes"})", "json: invalid type: string \"yes\", expected a boolean"},
      {R"({"ok":null})", "json: invalid type: null, expected a boolean"},
      {R"({"ok":true,"server_time":5})", "json: invalid type: integer `5`, expected a string"},
      {R"({"ok":true,"rollout":null})", "json: invalid type: null, expected struct RuntimeRolloutConfig"},
      {R"({"ok":true,"rollout":{"rollout_short_press_model_first":1}})",
       "json: invalid type: integer `1`, expected a boolean"},
      {R"("text")", "json: invalid type: string \"text\", expected struct ConfigResponseDto"},
      {R"([true])", "json: invalid length 1, expected struct ConfigResponseDto with 3 elements"},
      {R"({"ok":true,"ok":true})", "json: duplicate field `ok`"},
  };
  for (const auto& c : cases) {
    const auto flag = parse_config_response(c.body);
    ASSERT_FALSE(flag.has_value()) << c.body;
    EXPECT_EQ(flag.error(), c.error) << c.body;
  }
  EXPECT_TRUE(parse_config_response("{").error().starts_with("json: "));
  // A reply cut by a NUL is unreadable, not the flag written before the NUL.
  const std::string cut = std::string(R"({"ok":true,"rollout":{"rollout_short_press_model_first":true}})") + '\0' +
                          R"({"ok":)";
  // The object before the NUL is complete and 62 characters long, hence the error at column 63.
  const auto cut_flag = parse_config_response(cut);
  ASSERT_FALSE(cut_flag.has_value()) << "read as " << *cut_flag;
  EXPECT_EQ(cut_flag.error(), "json: syntax error at line 1, column 63: unexpected NUL byte");

  EXPECT_TRUE(log.contains("[config_client] /config 返回 ok=false → 沿用当前值，稍后重试"));
  // The logged reason lacks the json: prefix that the returned error carries.
  EXPECT_TRUE(log.contains(
      "[config_client] /config JSON 解析失败 → 沿用当前值，稍后重试: invalid type: string \"yes\", expected a boolean"));
}

}  // namespace
}  // namespace talvoro::core
