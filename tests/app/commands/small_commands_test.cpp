// The small commands that read or write one process-wide value, and the state snapshot, as a page
// calls them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/macos/keyboard_trigger/keyboard_trigger_status.hpp"
#include "platform/macos/launch/launched_at_login.hpp"
#include "support/command_host.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::PageReplyValue;

// Calls each command from a page and compares the reply with the value it is meant to read or
// change. The login launch flag and the fn count belong to the process and outlive a fixture, so
// tests restore the first and measure the second relative to its start. Credentials are read back
// through the host's services, which lets a test tell a changed flag from a mere success reply.
// The status test damages the read model's lock on purpose and therefore does so last.
class SmallCommandsTest : public ::testing::Test {
 protected:
  const core::http::ProxyCredentials& credentials() { return *host.services().proxy_credentials; }

  CommandHost host;
};

TEST_F(SmallCommandsTest, TheConstantAnswersHoldInEveryWindow) {
  for (const std::string window : {"main", "capsule", "tray-popup"}) {
    EXPECT_EQ(host.call(window, "is_dev_mode"), PageReplyValue(Json(false))) << window;
    EXPECT_EQ(host.call(window, "open_sound_settings"), kNullReply) << window;
  }
}

TEST_F(SmallCommandsTest, LoginItemLaunchAndFnCountReadTheirProcessValues) {
  EXPECT_EQ(host.call("main", "is_login_item_launch"), PageReplyValue(Json(false)));
  // Recorded for the whole process, so the reset to false below is needed; otherwise later tests,
  // and a repeat of this one, would start from true.
  platform::macos::launch::record_launched_at_login(true);
  EXPECT_EQ(host.call("main", "is_login_item_launch"), PageReplyValue(Json(true)));
  platform::macos::launch::record_launched_at_login(false);

  // Other tests may already have raised the counter, so only the difference of one is checked.
  const std::uint64_t before = platform::fn_observation_count();
  platform::count_fn_observation();
  EXPECT_EQ(host.call("main", "get_macos_fn_observation_count"), PageReplyValue(Json(before + 1)));
}

TEST_F(SmallCommandsTest, TheVoiceGateIsArmedByThePagesAndOpenedBySigningIn) {
  // The string "false" is not accepted as a boolean, and a missing `authed` is not taken as false;
  // both calls fail before the gate is touched.
  EXPECT_FALSE(host.call("main", "mark_voice_gate_ready", {{"authed", "false"}}).has_value());
  EXPECT_FALSE(host.call("main", "mark_voice_gate_ready").has_value());
  EXPECT_FALSE(credentials().voice_gate_ready()) << "a refused call leaves both flags";

  EXPECT_EQ(host.call("main", "mark_voice_gate_ready", {{"authed", false}}), kNullReply);
  EXPECT_TRUE(credentials().voice_gate_ready());
  // Ready without being authed is the refusing state. Storing a token below supplies the second
  // half without another `mark_voice_gate_ready` call.
  EXPECT_TRUE(credentials().voice_gate_refuses_recording());
  EXPECT_EQ(host.call("main", "set_proxy_user_token", {{"token", "tok"}}), kNullReply);
  EXPECT_FALSE(credentials().voice_gate_refuses_recording()) << "signing in opens the armed gate";
}

TEST_F(SmallCommandsTest, TheUserTokenIsTrimmedAndABlankOneSignsOut) {
  struct Case {
    std::string label;
    Json args;
    std::optional<std::string> token;
  };
  // Null, absent, empty and all-blank tokens mean the same thing, signing out; only text that
  // survives trimming is kept, as `  tok-1 \t` becomes `tok-1`.
  const std::vector<Case> cases{
      {"spaces around", {{"token", "  tok-1 \t"}}, "tok-1"},
      {"null", {{"token", nullptr}}, std::nullopt},
      {"absent", Json::object(), std::nullopt},
      {"empty", {{"token", ""}}, std::nullopt},
      {"spaces only", {{"token", "   "}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A token is put in place before every case, so that a sign-out has something to remove and
    // cannot pass on an already empty store.
    ASSERT_EQ(host.call("main", "set_proxy_user_token", {{"token", "previous"}}), kNullReply);
    EXPECT_EQ(host.call("main", "set_proxy_user_token", c.args), kNullReply) << c.label;
    EXPECT_EQ(credentials().proxy_user_token(), c.token) << c.label;
    EXPECT_EQ(credentials().voice_gate_authed(), c.token.has_value()) << c.label;
    // A default `Json()` is null, which is what the page gets when signed out, not an empty
    // string.
    EXPECT_EQ(host.call("main", "get_proxy_user_token"), PageReplyValue(c.token ? Json(*c.token) : Json())) << c.label;
  }
  // The test does not set this token, so it accepts either outcome and only requires the reply to
  // agree with the stored value.
  const auto& agent = credentials().agent_proxy_token();
  EXPECT_EQ(host.call("main", "get_agent_proxy_token"), PageReplyValue(agent ? Json(*agent) : Json()));
}

TEST_F(SmallCommandsTest, PreferencesAndStatusAreTheWholeRecords) {
  const auto preferences = host.call("main", "get_preferences");
  ASSERT_TRUE(preferences.has_value());
  EXPECT_EQ(*preferences, to_json(host.services().preferences->current()));
  EXPECT_EQ(preferences->size(), 29u);

  // Compared as text so that key order, explicit nulls and the version are fixed as well; a
  // version change has to be made here too.
  EXPECT_EQ(common::json::dump(host.call("main", "get_app_status").value()),
            R"({"current_state":"idle","last_task_trace_id":null,"last_task_result":null,"last_task_press_type":null,)"
            R"("last_task_duration_ms":null,"has_pending_insert":false,"pending_insert_text_chars":null,)"
            R"("last_error":null,"version":"0.2.8"})");
  // Throwing while the guard is alive poisons the lock. It stays poisoned, so any status check
  // that expects success belongs above this block.
  try {
    auto model = host.services().read_model->lock();
    throw std::runtime_error("the runtime failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(failure_of(host.call("main", "get_app_status")), "读取状态失败: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace talvoro::testing
