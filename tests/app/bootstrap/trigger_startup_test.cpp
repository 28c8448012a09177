/*
 * Starts the shortcut and key-tap triggers on a host desktop and checks what they log, what they
 * register and which commands they post. The fixture owns the services, the shortcut plugin, the
 * running application and the queue, and start hands them to start_triggers with the environment a
 * test chooses. Input enters through the desktop or the plugin, comes out as commands on the
 * queue, and is read back as labels. Each started set of triggers is stopped before its test ends.
 */
#include "app/bootstrap/trigger_startup.hpp"

#include <gtest/gtest.h>

#include "framework/global_shortcut/global_shortcut_plugin.hpp"
#include "support/eventually.hpp"
#include "support/fake_environment.hpp"
#include "support/framework_host.hpp"
#include "support/log_capture.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

class TriggerStartupTest : public StorageSandbox, public ::testing::Test {
 protected:
  app::bootstrap::TriggerHandles start(const common::EnvLookup& env) {
    return app::bootstrap::start_triggers(services, {queue.sender, recording}, async_runtime, running.app(), env);
  }

  // Each pass drains the whole queue, so the result can hold more than count labels, or fewer if
  // the wait runs out. Labels are consumed: a second call sees just what was posted since.
  std::vector<std::string> labels_until(std::size_t count) {
    std::vector<std::string> out;
    eventually([&] {
      while (auto command = queue.receiver.try_receive()) {
        out.emplace_back(core::label(*command));
      }
      return out.size() >= count;
    });
    return out;
  }

  // Members are built in this order: the capture must exist before the services and the
  // application can log, and the plugin before the builder that takes it.
  LogCapture log;
  app::bootstrap::BootstrappedServices services = app::bootstrap::create_services(
      {.user_data_dir = data_dir(), .config_paths = adapters::RuntimeConfigPaths(configs())});
  std::shared_ptr<framework::GlobalShortcutPlugin> plugin = std::make_shared<framework::GlobalShortcutPlugin>();
  RunningApp running{framework::Builder().plugin(plugin)};
  common::AsyncRuntime async_runtime;
  core::RuntimeCommandQueue queue = core::make_runtime_command_queue();
  std::shared_ptr<core::RecordingStateFlag> recording = std::make_shared<core::RecordingStateFlag>();
};

TEST_F(TriggerStartupTest, StartsTheShortcutsAndTheKeyTapPostingOntoTheQueue) {
  auto triggers = start(fake_environment({}));
  EXPECT_TRUE(log.contains("[bootstrap] 热键注册成功: HotkeyBindings { main: \"ctrl+shift+space\", send: "
                           "\"ctrl+shift+enter\", undo: \"ctrl+shift+z\" }"));
  EXPECT_TRUE(log.contains("[mouse_trigger] 以禁用模式运行（无鼠标钩子）"));
  EXPECT_TRUE(log.contains("[auto_dict_kbd] 以禁用模式运行（无键盘钩子）"));
  EXPECT_TRUE(log.contains("[bootstrap] (实验) 低级键盘触发钩子已启动；默认热键机制仍在运行"));
  ASSERT_TRUE(triggers.key_tap);
  ASSERT_TRUE(triggers.input_bindings);
  ASSERT_TRUE(triggers.keyboard_trigger_suspended);
  EXPECT_EQ(triggers.voice_trigger_modes.size(), 2u);
  EXPECT_EQ(plugin->registered().size(), 2u);

  platform::HostDesktop& desktop = *services.desktop;
  // The tap may come up after start has returned, so input sent before this wait could be lost.
  ASSERT_TRUE(eventually([&] { return desktop.taps_enabled() == 1; }));
  desktop.user_flags_changed(61, 0x40);
  desktop.user_flags_changed(61, 0);
  EXPECT_EQ(labels_until(1), (std::vector<std::string>{"user.role_capture_start"}));

  ASSERT_TRUE(plugin->deliver(*framework::parse_shortcut("ctrl+shift+z"), framework::ShortcutState::Pressed));
  plugin->wait_idle();
  // The undo shortcut is the third key: its press is a third-key down.
  EXPECT_EQ(labels_until(1), (std::vector<std::string>{"user.third_key_down"}));

  app::bootstrap::stop_triggers(triggers);
  // Read without polling: the tap must already be off when stop_triggers returns.
  EXPECT_EQ(desktop.taps_enabled(), 0u);
  EXPECT_FALSE(triggers.key_tap);
}

TEST_F(TriggerStartupTest, TheKeyTapWaitsForItsPermissionsAndHonoursItsSwitch) {
  {
    auto triggers = start(fake_environment({{"VEKO_KB_TRIGGER", "0"}}));
    EXPECT_FALSE(triggers.key_tap);
    EXPECT_FALSE(triggers.input_bindings);
    EXPECT_EQ(triggers.voice_trigger_modes.size(), 1u);
    // Being switched off is silent, while a missing permission logs a line with this prefix. The
    // capture accumulates, so this check has to precede the second start.
    EXPECT_TRUE(log.with_prefix("[bootstrap] macOS 键盘触发器").empty());
    app::bootstrap::stop_triggers(triggers);
  }
  // The next start uses an empty environment, so the denied access alone keeps the tap away.
  services.desktop->hid().set_listen_access(platform::HostHidAccess::Denied);
  {
    auto triggers = start(fake_environment({}));
    EXPECT_FALSE(triggers.key_tap);
    EXPECT_TRUE(log.contains("[bootstrap] macOS 键盘触发器等待用户在登录后完成系统权限引导"));
    app::bootstrap::stop_triggers(triggers);
  }
  EXPECT_EQ(services.desktop->taps_enabled(), 0u);
}

}  // namespace
}  // namespace talvoro::testing
