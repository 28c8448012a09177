// The login item over our autostart entry: switched on and off for an executable whose path holds
// spaces, "%" and the characters the Desktop Entry quoting must escape, read back as a launcher would
// split its Exec line, and the user's own switch-off respected.

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/macos/autostart/autostart.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::platform::macos::autostart {
namespace {

// The Exec value as a launcher reads it: the string escapes first, then the quoting rule, with "%%"
// as a literal "%" and no other field code expected.
std::vector<std::string> launcher_arguments(std::string_view value) {
  // String escapes are undone first, over the whole value, because the quoting pass works on what
  // they leave. A backslash in a quoted path is thus written as four: this pass makes two of them,
  // and the quoting pass one.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      // The character after a backslash is consumed here, so the second of a pair cannot start
      // another escape. An unlisted one stands for itself, and a lone backslash at the very end is
      // kept as it is.
      unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false;
  // Remembers that an argument has begun even when it holds no characters, so a quoted empty
  // string still counts as one.
  bool any = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted && c == '\\' && i + 1 < unescaped.size()) {
      current += unescaped[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
      // Applies inside and outside quotes. Skipping the second sign keeps pairs apart, so "%%%%"
      // gives "%%". A single "%" falls through to the last branch and stays in the argument.
      current += '%';
      ++i;
    } else if (c == ' ' && !quoted) {
      if (any || !current.empty()) {
        // The exchange hands over the finished argument and leaves `current` empty for the next.
        // With `any` cleared as well, a run of spaces adds no empty arguments.
        arguments.push_back(std::exchange(current, {}));
      }
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any || !current.empty()) {
    // The last argument has no space after it to push it out.
    arguments.push_back(current);
  }
  return arguments;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string exec_line_of(const std::string& entry) {
  // The leading newline ties the key to the start of a line, so "TryExec=" does not match. It is
  // also why the value starts six characters on, and why the search for its end starts at `at +
  // 1`, past that same newline.
  const auto at = entry.find("\nExec=");
  return at == std::string::npos ? "" : entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
}

// Nothing in the fixture creates the "config home" folder. The first test therefore needs `enable`
// to make the missing folders, and the failure test can put a plain file there instead.
class AutostartTest : public ::testing::Test {
 protected:
  LoginItem item() const {
    return LoginItem{home_.path() / "config home" / "autostart" / "com.example.talvoro.desktop", executable_};
  }
  void append(std::string_view line) const {
    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // next status is read. Appending leaves the Exec line as `enable` wrote it.
    std::ofstream(*item().entry_file, std::ios::app) << line << "\n";
  }

  testing::TempDir home_;
  // The closing " %u" belongs to the file name. It has to come back as text in the first argument,
  // not be split off or taken as a field code.
  std::filesystem::path executable_ = "/opt/My Apps/100% sure/tal$vo\"ro`s\\bin/talvoro %u";
  testing::LogCapture log_;
};

TEST_F(AutostartTest, OnAndOffWithAPathHoldingSpacesAndPercentSigns) {
  EXPECT_EQ(status(item()), kNotRegistered);
  ASSERT_TRUE(enable(item()).has_value());
  EXPECT_EQ(status(item()), kEnabled);
  const std::string entry = read_file(*item().entry_file);
  EXPECT_THAT(entry, ::testing::StartsWith("[Desktop Entry]\nType=Application\n"));
  EXPECT_EQ(launcher_arguments(exec_line_of(entry)),
            (std::vector<std::string>{executable_.string(), "--launched-at-login"}));
  EXPECT_EQ(log_.with_prefix("[autostart]"),
            std::vector<std::string>{"[autostart] 已开启（SMAppService 登录项，系统设置可见可控）"});

  ASSERT_TRUE(enable(item()).has_value());
  EXPECT_EQ(log_.with_prefix("[autostart]").size(), 1u) << "already enabled: nothing is written again";

  ASSERT_TRUE(disable(item()).has_value());
  EXPECT_FALSE(std::filesystem::exists(*item().entry_file));
  EXPECT_EQ(status(item()), kNotRegistered);
  ASSERT_TRUE(disable(item()).has_value());
  // Four successful calls leave two lines: the second `enable` and the second `disable` find their
  // work already done and log nothing.
  EXPECT_EQ(log_.with_prefix("[autostart]"),
            (std::vector<std::string>{"[autostart] 已开启（SMAppService 登录项，系统设置可见可控）",
                                      "[autostart] 已关闭（SMAppService 已注销）"}));
}

TEST_F(AutostartTest, AnEntryTheUserSwitchedOffWaitsForTheUserAndCanStillBeRemoved) {
  // Each round ends with the entry removed, so the second `enable` writes a new file without the
  // first round's switch-off line.
  for (const std::string_view switch_off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    SCOPED_TRACE(switch_off);
    ASSERT_TRUE(enable(item()).has_value());
    append(switch_off);
    EXPECT_EQ(status(item()), kRequiresApproval);
    EXPECT_EQ(enable(item()).error(),
              "SMAppService register 失败（status=RequiresApproval, domain=posix, code=1）"
              "；登录项已被用户在 系统设置>通用>登录项 停用，需在系统设置中重新允许");
    // The refused `enable` must not rewrite the file, or the user's choice would be lost.
    EXPECT_THAT(read_file(*item().entry_file), ::testing::HasSubstr(std::string(switch_off)));
    ASSERT_TRUE(disable(item()).has_value());
    EXPECT_FALSE(std::filesystem::exists(*item().entry_file));
  }
}

TEST_F(AutostartTest, AnEntryStartingSomethingElseIsNotOursUntilWrittenAgain) {
  std::filesystem::create_directories(item().entry_file->parent_path());
  // A well-formed entry at our path is still not ours when its Exec line names another program.
  // The status is then unknown, and `enable` may replace it, unlike an entry the user switched
  // off.
  std::ofstream(*item().entry_file) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n";
  EXPECT_EQ(status(item()), kUnknown);
  ASSERT_TRUE(enable(item()).has_value());
  EXPECT_EQ(status(item()), kEnabled);
}

TEST_F(AutostartTest, FailuresNameTheActionStatusAndSystemError) {
  // Without an entry path there is nowhere to write, so `enable` fails, while `disable` succeeds
  // because there is nothing to remove.
  const LoginItem nowhere{std::nullopt, executable_};
  EXPECT_EQ(status(nowhere), kNotFound);
  EXPECT_EQ(enable(nowhere).error(), "SMAppService register 失败（status=NotFound, domain=posix, code=2）");
  EXPECT_TRUE(disable(nowhere).has_value());

  const LoginItem broken_path{item().entry_file, std::filesystem::path("/opt/two\nlines")};
  EXPECT_EQ(enable(broken_path).error(), "SMAppService register 失败（status=NotRegistered, domain=posix, code=22）");

  // A plain file in place of the parent folder makes the write fail. The system error can differ
  // between platforms, so the check stops before the number. From here on `enable(item())` can no
  // longer succeed in this test.
  std::ofstream(home_.path() / "config home") << "a file where the folder should be";
  EXPECT_THAT(enable(item()).error(),
              ::testing::StartsWith("SMAppService register 失败（status=NotRegistered, domain=posix, code="));
  // Failures go back to the caller as text only; none of them writes an "[autostart]" line.
  EXPECT_TRUE(log_.with_prefix("[autostart]").empty());

  EXPECT_EQ(sm_error("register", 0, {"NSOSStatusErrorDomain", -67028}),
            "SMAppService register 失败（status=NotRegistered, domain=NSOSStatusErrorDomain, code=-67028）");
  EXPECT_EQ(status_name(9), "Unknown");
}

TEST_F(AutostartTest, TheEntryLivesInTheConfigHomeOrUnderTheHomeFolder) {
  const auto lookup = [](std::map<std::string, std::string> values) {
    // The returned function owns its map, so it stays usable after the argument of `lookup` is
    // gone.
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
      const auto found = values.find(std::string(name));
      return found == values.end() ? std::nullopt : std::optional(found->second);
    };
  };
  EXPECT_EQ(LoginItem::main_app_service("com.x", lookup({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})).entry_file,
            std::filesystem::path("/c/autostart/com.x.desktop"));
  // A relative XDG_CONFIG_HOME is passed over as if unset, and the path falls back to ".config"
  // under HOME.
  EXPECT_EQ(LoginItem::main_app_service("com.x", lookup({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})).entry_file,
            std::filesystem::path("/h/.config/autostart/com.x.desktop"));
  EXPECT_FALSE(LoginItem::main_app_service("com.x", lookup({})).entry_file.has_value());
  // The lookup answers nothing here, so the executable path cannot come from the environment.
  EXPECT_TRUE(LoginItem::main_app_service("com.x", lookup({})).executable.has_value());
}

}  // namespace
}  // namespace talvoro::platform::macos::autostart
