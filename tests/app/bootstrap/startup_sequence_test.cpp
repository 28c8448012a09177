// The whole start-up sequence in-process, read as the lines it writes: each path's lines in their
// order (the poll's, the key tap's and the runtime loop's own lines, written from their threads, are
// left out), and the table of cases that change a line.

#include "app/bootstrap/startup_sequence.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/read_model/app_services.hpp"
#include "framework/global_shortcut/global_shortcut_plugin.hpp"
#include "support/fake_environment.hpp"
#include "support/framework_host.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Runs the start-up in-process over a sandboxed data folder, a scripted environment and a
// simulated desktop, and checks mainly the log lines it leaves. A test prepares config files,
// stored settings and permissions first, then calls start(), which keeps the result in started_
// and returns the filtered lines. The log gathers across starts, so a test that starts again
// clears it, and it stops the triggers and the runtime and resets started_ before the next start.
constexpr std::string_view kProxy = "http://127.0.0.1:9";
constexpr std::string_view kDefaultBindings =
    R"(HotkeyBindings { main: "ctrl+shift+space", send: "ctrl+shift+enter", undo: "ctrl+shift+z" })";
const std::string kRouteLine = "[route] 固定分区：语音数据面线路=cn（跟随构建区），跨区自动选线未启用";
const std::string kKeyTapLine = "[bootstrap] (实验) 低级键盘触发钩子已启动；默认热键机制仍在运行";

// Lines of the sequence itself: the area tags it writes under, without what other threads write.
std::vector<std::string> sequence_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    const bool ours = line.starts_with("[bootstrap]") || line.starts_with("[database]") ||
                      line.starts_with("[route]") || line.starts_with("[telemetry]");
    // This line carries the sequence's own tag but comes from the poll, so its place among the
    // others is not fixed and would upset the comparisons of order.
    if (ours && !line.starts_with("[bootstrap] /config fetched")) {
      out.push_back(line);
    }
  }
  return out;
}

class StartupSequenceTest : public StorageSandbox, public ::testing::Test {
 protected:
  // Triggers stop before the runtime, and both before the executors they may still use are shut
  // down. The null checks cover a test that never started and one that has already stopped and
  // reset started_.
  ~StartupSequenceTest() override {
    if (started_.triggers) {
      app::bootstrap::stop_triggers(*started_.triggers);
    }
    if (started_.runtime) {
      app::bootstrap::stop_runtime(*started_.runtime);
    }
    async_runtime_.shutdown();
  }

  std::vector<std::string> start(std::map<std::string, std::string, std::less<>> env = {}) {
    // Adds the default address where the test gave none. try_emplace leaves an existing key alone,
    // even one with an empty value, which is how the region test gets past this override.
    env.try_emplace("PROXY_URL", std::string(kProxy));
    started_ = app::bootstrap::bootstrap(running_.app(), nullptr, async_runtime_,
                                         {.user_data_dir = data_dir(),
                                          .config_paths = adapters::RuntimeConfigPaths(configs()),
                                          .database_options = {.busy_timeout = std::chrono::milliseconds(20)},
                                          .telemetry_dir = data_dir() / "telemetry",
                                          .env = fake_environment(env),
                                          .desktop = desktop_});
    return sequence_lines(log_.lines());
  }

  // Writes a setting as an earlier session would have left it, so it must run before start(). It
  // applies the schema itself because the database file does not exist yet at that point.
  void store_setting(const std::string& key, const std::string& value) {
    std::filesystem::create_directories(db_file().parent_path());
    execute_sql(db_file(), read_text_file(configs() / "schema.sql") +
                               fmt::format("INSERT INTO settings (key, value_json) VALUES ('{}', '{}');", key, value));
  }

  std::string missing_file_text(const std::string& name) const {
    return fmt::format("读取配置 {} 失败: No such file or directory", (configs() / name).string());
  }

  LogCapture log_;
  std::shared_ptr<platform::HostDesktop> desktop_ = std::make_shared<platform::HostDesktop>();
  // Outlives the application: the services it keeps hold executors of this runtime.
  common::AsyncRuntime async_runtime_;
  RunningApp running_{framework::Builder().plugin(std::make_shared<framework::GlobalShortcutPlugin>())};
  app::bootstrap::StartedApp started_;
};

TEST_F(StartupSequenceTest, AFreshDataFolderTakesTheNormalPathInItsOrder) {
  const auto lines = start();
  // Compared whole and in order: a missing, extra or swapped line fails the test. The 30
  // definitions show up twice, once when loaded and once when telemetry receives them.
  const std::vector<std::string> expected{
      "[bootstrap] 错误码定义加载: 30 条",
      "[database] SQLite 已打开: " + db_file().string(),
      "[database] SQLite schema 初始化完成",
      "[database] schema v2 标记完成（全新数据库）",
      "[database] schema v3 标记完成（全新数据库）",
      "[database] schema v4 标记完成（全新数据库）",
      "[database] schema v5 标记完成（全新数据库）",
      "[database] schema v6 标记完成（全新数据库）",
      "[telemetry] 已加载 30 条错误码定义",
      "[bootstrap] PROXY_URL 已显式设置（dev 覆盖），跳过按区解析",
      fmt::format("[bootstrap] 热键注册成功: {}", kDefaultBindings),
      kKeyTapLine,
      kRouteLine,
      "[bootstrap] ultra_short_bypass=false",
      "[bootstrap] 胶囊浮窗已创建（初始隐藏）",
      "[bootstrap] 结果卡浮窗已创建（初始隐藏）",
      "[bootstrap] Agent 卡浮窗已创建（初始隐藏）",
      "[bootstrap] 运行时循环已在后台启动",
  };
  EXPECT_THAT(lines, ElementsAreArray(expected));
  // The page commands' services exist, over the database, before the runtime's loop line.
  const auto services = running_.app().try_state<app::AppServices>();
  ASSERT_TRUE(services);
  EXPECT_TRUE(services->history);
  EXPECT_TRUE(services->user_dictionary);
  EXPECT_TRUE(services->input_bindings) << "the key tap started";
}

// The parameter names the step that fails; the test body breaks that step and builds the matching
// lines.
class DegradedSequenceTest : public StartupSequenceTest, public ::testing::WithParamInterface<std::string> {};

// The lines up to and including the failed step differ; everything after it is the degraded path's.
TEST_P(DegradedSequenceTest, RunsWithoutADatabaseInTheDegradedOrder) {
  const std::string label = GetParam();
  std::vector<std::string> step;
  if (label == "schema missing") {
    remove_config("schema.sql");
    // The file is opened before the schema is read, so the opening line still appears ahead of the
    // failure.
    step = {"[database] SQLite 已打开: " + db_file().string(),
            "[bootstrap] ⚠ 读取 schema.sql 失败: " + missing_file_text("schema.sql")};
  } else if (label == "schema broken") {
    write_config("schema.sql", "CREATE TABLE broken (");
    step = {"[database] SQLite 已打开: " + db_file().string(),
            "[bootstrap] ⚠ schema 初始化失败: 执行 schema.sql 失败: incomplete input"};
  } else {
    // An ordinary file sits where the storage folder has to be created. The start fails before
    // anything is opened, so there is no opening line here.
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / "dictavo") << "not a folder";
    step = {"[bootstrap] ⚠ DatabaseManager 创建失败: 创建数据目录失败: "};
  }
  const auto lines = start();

  std::vector<std::string> expected{"[bootstrap] 错误码定义加载: 30 条"};
  expected.insert(expected.end(), step.begin(), step.end());
  // Here the runtime's loop line comes before the three windows, while on the normal path it comes
  // last.
  const std::vector<std::string> degraded{
      "[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行",
      "[telemetry] 已加载 30 条错误码定义",
      "[bootstrap] PROXY_URL 已显式设置（dev 覆盖），跳过按区解析",
      fmt::format("[bootstrap] 降级模式热键注册: {}", kDefaultBindings),
      kKeyTapLine,
      kRouteLine,
      "[bootstrap] ultra_short_bypass=false",
      "[bootstrap] 运行时循环已在后台启动（降级模式）",
      "[bootstrap] 胶囊浮窗已创建（初始隐藏）",
      "[bootstrap] 结果卡浮窗已创建（初始隐藏）",
      "[bootstrap] Agent 卡浮窗已创建（初始隐藏）",
  };
  expected.insert(expected.end(), degraded.begin(), degraded.end());
  // Equal sizes are asserted first because the loop below indexes both lists with the same i.
  ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A system error text closes the creation failure's line.
    EXPECT_TRUE(lines[i].starts_with(expected[i])) << lines[i] << "\n  expected: " << expected[i];
  }
  const auto services = running_.app().try_state<app::AppServices>();
  ASSERT_TRUE(services);
  EXPECT_FALSE(services->history);
  EXPECT_FALSE(services->user_dictionary);
  EXPECT_EQ(services->preferences->current(), core::UserPreferences::default_preferences());
}

INSTANTIATE_TEST_SUITE_P(Failures, DegradedSequenceTest,
                         ::testing::Values("schema missing", "schema broken", "storage path is a file"),
                         [](const auto& info) {
                           std::string name;
                           // Test names may not contain blanks, so "schema missing" becomes
                           // "schema_missing". The cast is needed because isalnum is undefined for
                           // negative char values.
                           for (const char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST_F(StartupSequenceTest, ABrokenSchemaLeavesNoPartOfItInTheFile) {
  // The first statement is valid by itself, so its table would remain if the script were applied
  // piece by piece. No table at all may be left.
  write_config("schema.sql", "CREATE TABLE first_half (id INTEGER); CREATE TABLE broken (");
  start();
  EXPECT_THAT(query_column(db_file(), "SELECT name FROM sqlite_master WHERE type = 'table'"), IsEmpty());
}

TEST_F(StartupSequenceTest, TheCachedRolloutFlagSeedsOnlyFromTheExactWordTrue) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<bool>>> cases{
      {"true", true}, {"false", false}, {"TRUE", false}, {"1", false}, {"true ", false}, {std::nullopt, std::nullopt}};
  for (const auto& [stored, seed] : cases) {
    SCOPED_TRACE(stored.value_or("(none)"));
    // Each round needs a new database: a value stored by the round before would otherwise still be
    // there, above all in the last case, which stores none.
    std::filesystem::remove_all(data_dir());
    log_.clear();
    if (stored) {
      store_setting("rollout_short_press_model_first_cached", *stored);
    }
    const auto lines = start();
    const auto seed_lines = log_.with_prefix("[bootstrap] /config 缓存种子");
    // Asks whether a seed is expected, not whether it is true: a stored "false" or "1" still
    // produces a line, with the value false.
    if (!seed) {
      EXPECT_THAT(seed_lines, IsEmpty());
    } else {
      ASSERT_EQ(seed_lines.size(), 1u);
      EXPECT_EQ(seed_lines[0], fmt::format("[bootstrap] /config 缓存种子: rollout_short_press_model_first={}"
                                           "（上次会话值，待网络刷新确认）", *seed));
      // After the triggers, before the route line.
      const auto at = std::ranges::find(lines, seed_lines[0]);
      // The seed line has the [bootstrap] tag, so the filter kept it and the search finds it.
      EXPECT_EQ(*(at - 1), kKeyTapLine);
      EXPECT_EQ(*(at + 1), kRouteLine);
    }
    EXPECT_EQ(started_.services->proxy.rollout_seed, seed);
    // Everything is stopped before the next round deletes the data folder under it. The reset also
    // leaves the destructor nothing to stop twice.
    app::bootstrap::stop_triggers(*started_.triggers);
    app::bootstrap::stop_runtime(*started_.runtime);
    started_ = {};
  }
}

TEST_F(StartupSequenceTest, TheKeyTapLineFollowsItsSwitchAndItsPermissions) {
  struct Case {
    std::string label;
    std::map<std::string, std::string, std::less<>> env;
    bool trusted;
    platform::HostHidAccess access;
    std::optional<std::string> line;
  };
  // Just the value "0" switches the tap off; "no" leaves it on. With the switch on, both
  // permissions are needed, and lacking either gives the same waiting line. An empty line means
  // that nothing is logged.
  const std::vector<Case> cases{
      {"granted", {}, true, platform::HostHidAccess::Granted, kKeyTapLine},
      {"switched off", {{"VEKO_KB_TRIGGER", "0"}}, true, platform::HostHidAccess::Granted, std::nullopt},
      {"other value", {{"VEKO_KB_TRIGGER", "no"}}, true, platform::HostHidAccess::Granted, kKeyTapLine},
      {"no accessibility", {}, false, platform::HostHidAccess::Granted,
       "[bootstrap] macOS 键盘触发器等待用户在登录后完成系统权限引导"},
      {"no input monitoring", {}, true, platform::HostHidAccess::Denied,
       "[bootstrap] macOS 键盘触发器等待用户在登录后完成系统权限引导"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    log_.clear();
    desktop_->set_ax_trusted(c.trusted);
    desktop_->hid().set_listen_access(c.access);
    const auto lines = start(c.env);
    // The data folder stays between rounds, so the database lines can differ from a first start.
    // The check therefore takes the hotkey line as its anchor and looks at the line right after
    // it.
    const auto hotkey = std::ranges::find(lines, fmt::format("[bootstrap] 热键注册成功: {}", kDefaultBindings));
    ASSERT_NE(hotkey, lines.end());
    if (c.line) {
      EXPECT_EQ(*(hotkey + 1), *c.line);
    } else {
      EXPECT_EQ(*(hotkey + 1), kRouteLine);
    }
    // An empty optional never equals the text, so the switched-off case expects no key tap, as the
    // two waiting cases do.
    EXPECT_EQ(started_.triggers->key_tap != nullptr, c.line == kKeyTapLine);
    app::bootstrap::stop_triggers(*started_.triggers);
    app::bootstrap::stop_runtime(*started_.runtime);
    started_ = {};
  }
}

TEST_F(StartupSequenceTest, MissingErrorCodesLeaveAnEmptyMapAndTheCountZero) {
  remove_config("error_codes.yaml");
  const auto lines = start();
  // Guards the access to lines[0] below.
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[bootstrap] ⚠ 错误码定义加载失败: " + missing_file_text("error_codes.yaml"));
  EXPECT_THAT(lines, ::testing::Contains("[telemetry] 已加载 0 条错误码定义"));
}

TEST_F(StartupSequenceTest, AStoredShortcutTheManagerReplacesIsShownAsInForceAndKeptStored) {
  store_setting("hotkey_send", "ctrl+shift+nosuchkey");
  const auto lines = start();
  const auto fallback = log_.with_prefix("[bootstrap] 热键 fallback: ");
  ASSERT_EQ(fallback.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(fallback[0],
            fmt::format("[bootstrap] 热键 fallback: {} → {}",
                        R"(HotkeyBindings { main: "ctrl+shift+space", send: "ctrl+shift+nosuchkey", undo: "ctrl+shift+z" })",
                        kDefaultBindings));
  // The preferences in memory show the shortcut in force, while the database keeps the user's own
  // text, so the fallback must not be written back.
  EXPECT_EQ(started_.services->preferences->current().hotkey_send, "ctrl+shift+enter");
  EXPECT_EQ(query_column(db_file(), "SELECT value_json FROM settings WHERE key = 'hotkey_send'"),
            std::vector<std::string>{"ctrl+shift+nosuchkey"});
}

TEST_F(StartupSequenceTest, TheRegionLinesFollowTheGivenAddressAndTheStoredRegion) {
  {
    // The empty PROXY_URL counts as not set, so the address is resolved by region from
    // PROXY_URL_CN.
    const auto lines = start({{"PROXY_URL", ""}, {"PROXY_URL_CN", "http://127.0.0.1:9"}});
    EXPECT_THAT(lines, ::testing::Contains("[bootstrap] 按区 endpoint: region=cn → PROXY_URL(sanitized)=http://127.0.0.1:9"));
    EXPECT_EQ(started_.services->proxy.config_base_url, "http://127.0.0.1:9");
    app::bootstrap::stop_triggers(*started_.triggers);
    app::bootstrap::stop_runtime(*started_.runtime);
    started_ = {};
  }
  log_.clear();
  // The first start has already created the schema, so a plain insert is enough here.
  execute_sql(db_file(), "INSERT INTO settings (key, value_json) VALUES ('region', 'intl');");
  // The trailing slash is given on purpose: the expected line shows the address without it.
  const auto lines = start({{"PROXY_URL", ""}, {"PROXY_URL_CN", "http://127.0.0.1:9/"}});
  const auto stale = std::ranges::find(lines, "[bootstrap] E1 锁区自愈：忽略陈旧 region 偏好 intl（有效区恒=构建区 cn）");
  ASSERT_NE(stale, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_EQ(*(stale + 1), "[bootstrap] 按区 endpoint: region=cn → PROXY_URL(sanitized)=http://127.0.0.1:9");
}

}  // namespace
}  // namespace talvoro::testing
