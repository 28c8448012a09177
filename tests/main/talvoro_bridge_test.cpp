// The built `talvoro` driven from outside through its local bridge, as a black-box test or a person
// would: the main window, a second launch, a command served by a client, events, and who may connect.

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bootstrap/stop_budget.hpp"
#include "common/base64.hpp"
#include "framework/bridge/bridge_client.hpp"
#include "framework/bridge/bridge_server.hpp"
#include "built_programs.hpp"
#include "support/child_process.hpp"
#include "support/clean_stop.hpp"
#include "support/eventually.hpp"
#include "support/fake_browser.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/file_modes.hpp"
#include "support/hidden_proc.hpp"
#include "support/json_lines.hpp"
#include "support/lock_held_elsewhere.hpp"
#include "support/process_status.hpp"
#include "support/sqlite_file.hpp"
#include "support/test_audio.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/unix_client.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::BridgeClient;

constexpr std::string_view kAuthLink = "talvoro://auth-callback?code=abc&state=1";

// A home folder and a runtime folder of their own, so that instances of other tests never meet these.
class TalvoroBridgeTest : public ::testing::Test {
 protected:
  TalvoroBridgeTest() {
    std::filesystem::create_directory(runtime_dir());
    std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
  }
  std::filesystem::path runtime_dir() const { return home_.path() / "run"; }
  std::filesystem::path socket() const { return home_.path() / "bridge" / "talvoro.sock"; }
  std::vector<std::string> environment(bool multi_instance = false) const {
    std::vector<std::string> env{"HOME=" + home_.path().string(), "XDG_RUNTIME_DIR=" + runtime_dir().string()};
    if (multi_instance) {
      env.push_back("VEKO_ALLOW_MULTI_INSTANCE=1");
    }
    return env;
  }
  std::unique_ptr<RunningProgram> launch_with_bridge(bool multi_instance = false,
                                                     std::vector<std::string> extra_arguments = {}) {
    std::vector<std::string> arguments{"--bridge", socket().string()};
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    auto program = std::make_unique<RunningProgram>(kExecutable, arguments, environment(multi_instance));
    EXPECT_TRUE(program->wait_for_line(std::string(kSetupDone))) << program->output();
    return program;
  }
  BridgeClient client() const {
    auto connected = BridgeClient::connect(socket());
    EXPECT_TRUE(connected.has_value()) << connected.error();
    return std::move(*connected);
  }
  // Asks for a restart as the main page does, through its `restart_app`; the request runs once sent.
  void ask_for_a_restart() const {
    auto page = client();
    const auto attached = page.request(Json{{"op", "attach"}, {"window", "main"}});
    ASSERT_TRUE(attached.has_value()) << attached.error();
    ASSERT_TRUE(page.send(Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", "restart_app"}}));
  }

  // A role capture with an empty file in `libraries` under the sound library's name, which the loader
  // finds first and cannot load. The log line and the device info give the whole reason; the error log's
  // line and row give it with the library's path as `path_in_error_log`.
  void expect_unloadable_sound_library_named(const std::filesystem::path& libraries,
                                             const std::string& path_in_error_log) {
    std::filesystem::create_directories(libraries);
    const auto library = libraries / "libportaudio.so.2";
    std::ofstream(library).close();
    std::vector<std::string> env = environment();
    env.push_back("LD_LIBRARY_PATH=" + libraries.string());
    RunningProgram talvoro(kExecutable, {"--bridge", socket().string()}, env);
    ASSERT_TRUE(talvoro.wait_for_line(std::string(kSetupDone))) << talvoro.output();
    auto bridge = client();
    const std::string no_microphone = "[coreaudio] 未找到麦克风设备: ";
    const std::string unloadable = "PortAudio did not start: cannot open libportaudio.so.2: ";

    ASSERT_TRUE(
        bridge.request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_start"}, {"intent", "speak"}}));
    ASSERT_TRUE(talvoro.wait_for_line("[telemetry] error_log 写入成功: id=1, code=ERR_AUD_001")) << talvoro.output();
    const std::string output = talvoro.output();
    const std::string failed = "[runtime] audio capture start failed: " + no_microphone + unloadable + library.string() + ": ";
    const std::size_t reason_at = output.find(failed);
    ASSERT_NE(reason_at, std::string::npos) << output;
    const std::string reason =
        output.substr(reason_at + failed.size(), output.find('\n', reason_at) - reason_at - failed.size());
    EXPECT_THAT(reason, ::testing::Not(::testing::IsEmpty()));

    const auto attached = bridge.request(Json{{"op", "attach"}, {"window", "main"}});
    ASSERT_TRUE(attached.has_value()) << attached.error();
    const auto info =
        bridge.request(Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", "get_audio_device_info"}});
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ((*info)["available"], false);
    EXPECT_EQ((*info)["name"].get<std::string>(), "未检测到麦克风: " + unloadable + library.string() + ": " + reason);

    const auto outcome = talvoro.stop(SIGTERM);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    const std::string kept = no_microphone + unloadable + path_in_error_log + ": " + reason;
    const auto data = home_.path() / ".local" / "share" / "dictavo";
    const auto errors = read_json_lines(data / "telemetry" / "error_logs.jsonl");
    ASSERT_EQ(errors.size(), 1u) << outcome.output;
    EXPECT_EQ(errors[0]["code"], "ERR_AUD_001");
    EXPECT_EQ(errors[0]["message"], kept);
    EXPECT_EQ(query_rows(data / "app.db", "SELECT error_code, message FROM error_logs"),
              (std::vector<std::vector<std::string>>{{"ERR_AUD_001", kept}}));
  }

  TempDir home_;
};

Json expect_message_with(BridgeClient& client, std::string_view key) {
  for (int i = 0; i < 50; ++i) {
    auto message = client.next_message();
    if (!message) {
      ADD_FAILURE() << "no " << key << ": " << message.error();
      return nullptr;
    }
    if (message->contains(key)) {
      return (*message)[std::string(key)];
    }
  }
  ADD_FAILURE() << "no " << key;
  return nullptr;
}

// One representation of a pasteboard item as the bridge carries it.
Json representation(std::string_view type, std::string_view bytes) {
  return Json{{"type", type}, {"base64", common::base64_encode(bytes)}};
}

// The bridge's answer for a pasteboard holding one plain-text item.
Json plain_text_pasteboard(std::string_view text) {
  return Json{{"text", text},
              {"items", Json::array({Json::array({representation("public.utf8-plain-text", text)})})}};
}

TEST_F(TalvoroBridgeTest, TheApplicationRunsWithItsMainWindowShownAndTheSetupCalledOnce) {
  auto talvoro = launch_with_bridge();
  auto bridge = client();
  const auto windows = bridge.request(Json{{"op", "windows"}});
  ASSERT_TRUE(windows.has_value()) << windows.error();
  // "main" and the three floating windows, listed by label.
  ASSERT_EQ(windows->size(), 4u);
  const Json& main = (*windows)[2];
  EXPECT_EQ(main["label"], "main");
  EXPECT_EQ(main["url"], "index.html");
  EXPECT_EQ(main["visible"], true) << "a normal launch shows the main window";
  EXPECT_EQ(main["size"], (Json{{"width", 1180.0}, {"height", 820.0}}));

  struct stat folder{};
  struct stat file{};
  ASSERT_EQ(::stat(socket().parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(socket().c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);

  const auto capsule = bridge.request(Json{{"op", "asset"}, {"path", "/capsule"}});
  ASSERT_TRUE(capsule.has_value()) << capsule.error();
  EXPECT_EQ((*capsule)["key"], "/capsule.html");
  EXPECT_THAT((*capsule)["bytes"].get<std::string>(), ::testing::HasSubstr("<title>Capsule</title>"));
  EXPECT_EQ(bridge.request(Json{{"op", "asset"}, {"path", "/no/such/page"}}).value()["key"], "/index.html");

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(count_lines(outcome.output, kSetupDone), 1u);
  EXPECT_THAT(outcome.output, ::testing::HasSubstr("[runtime] command loop started"));
  // The audio libraries' own probing diagnostics stay off standard error.
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("ALSA lib")));
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("jack server")));
}

TEST_F(TalvoroBridgeTest, ALoginItemLaunchKeepsTheMainWindowHiddenAndSaysSo) {
  auto talvoro = launch_with_bridge(false, {"--launched-at-login"});
  auto bridge = client();
  const auto windows = bridge.request(Json{{"op", "windows"}});
  ASSERT_TRUE(windows.has_value()) << windows.error();
  // "main" between the floating windows, by label.
  ASSERT_EQ(windows->size(), 4u);
  ASSERT_EQ((*windows)[2]["label"], "main");
  EXPECT_EQ((*windows)[2]["visible"], false);
  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_THAT(outcome.output, ::testing::HasSubstr("[launch] 检测到 macOS 登录项启动，主窗口保持隐藏"));
}

// The process image is run again in place: the same process, a second start-up, the same arguments.
TEST_F(TalvoroBridgeTest, RestartRunsTheSameImageAgainInTheSameProcess) {
  auto talvoro = launch_with_bridge(false, {"--launched-at-login"});
  ask_for_a_restart();
  ASSERT_TRUE(eventually([&] { return count_lines(talvoro->output(), kSetupDone) == 2; })) << talvoro->output();
  auto bridge = client();
  const auto windows = bridge.request(Json{{"op", "windows"}});
  ASSERT_TRUE(windows.has_value()) << windows.error();
  ASSERT_EQ((*windows)[2]["label"], "main");
  EXPECT_EQ((*windows)[2]["visible"], false) << "the restarted image got the login-item marker again";
  // What the image before read its arguments from is not handed on to the one started.
  EXPECT_THAT(open_descriptor_targets(talvoro->pid()),
              ::testing::Not(::testing::Contains(::testing::EndsWith("/cmdline"))));
  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(count_lines(outcome.output, "[launch] 检测到 macOS 登录项启动，主窗口保持隐藏"), 2u);
}

TEST_F(TalvoroBridgeTest, ASecondLaunchHandsItsLinkToTheRunningInstanceAndEndsWithZero) {
  auto talvoro = launch_with_bridge(false, {"--launched-at-login"});  // "main" starts hidden
  auto observer = client();
  ASSERT_TRUE(observer.request(Json{{"op", "observe"}}).has_value());

  const auto second = run_program(kExecutable, environment(), std::nullopt, std::nullopt, {std::string(kAuthLink)});
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_THAT(second.output, ::testing::Not(::testing::HasSubstr(std::string(kSetupDone))));

  const Json emission = expect_message_with(observer, "emission");
  EXPECT_EQ(emission, (Json{{"name", "auth-deep-link"}, {"target", nullptr}, {"payload", kAuthLink}}));
  ASSERT_TRUE(talvoro->wait_for_line("[single-instance] 第二实例尝试启动已拦截，唤起本实例主窗"));
  // The window is restored right after that line, on the instance's own thread.
  EXPECT_TRUE(eventually([&] {
    const auto windows = observer.request(Json{{"op", "windows"}});
    return windows.has_value() && (*windows)[2]["label"] == "main" && (*windows)[2]["visible"] == true;
  })) << "the running instance restored its main window";

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("code=abc"))) << "the link is never logged";
}

// Any local process of the user can write to the instance socket. A line that is no launch's hand-over is
// logged without its content and dropped; the instance goes on answering and taking launches.
TEST_F(TalvoroBridgeTest, AMalformedHandOverIsDroppedAndTheInstanceKeepsRunning) {
  auto talvoro = launch_with_bridge();
  const auto instance_socket = runtime_dir() / "com.quenmarlow.cn" / "single-instance.sock";
  struct Case {
    std::string label;
    std::string line;
  };
  const std::vector<Case> cases{
      {"empty object", "{}"},
      {"no args", R"({"cwd":"/"})"},
      {"no cwd", R"({"args":[]})"},
      {"wrong types", R"({"args":"x","cwd":1})"},
      {"an argument not a text", R"({"args":["talvoro",7],"cwd":"/"})"},
      {"not an object", R"(["talvoro","/"])"},
      {"not JSON", "talvoro://auth-callback?code=f00dfeedcafe0006"},
      {"a key twice", R"({"args":["talvoro://auth-callback?code=f00dfeedcafe0006"],"args":[],"cwd":"/"})"},
  };
  for (const Case& c : cases) {
    RawUnixClient visitor(instance_socket);
    ASSERT_TRUE(visitor.send(c.line + "\n")) << c.label;
    EXPECT_TRUE(visitor.closed_within(std::chrono::seconds(5))) << c.label;
  }

  auto observer = client();
  ASSERT_TRUE(observer.request(Json{{"op", "observe"}}).has_value()) << "the instance still answers";
  const auto second = run_program(kExecutable, environment(), std::nullopt, std::nullopt, {std::string(kAuthLink)});
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(expect_message_with(observer, "emission"),
            (Json{{"name", "auth-deep-link"}, {"target", nullptr}, {"payload", kAuthLink}}));

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(count_lines(outcome.output, "[single-instance] ⚠ hand-over dropped: "), cases.size()) << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::HasSubstr("hand-over dropped: `args` is missing or not a list of texts"));
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("f00dfeedcafe0006"))) << "no payload is logged";
}

// Without a runtime folder the instance socket goes to a folder of the user's own in the data folder: a
// name taken first in the shared temporary folder by another user blocks nothing.
TEST_F(TalvoroBridgeTest, WithoutARuntimeFolderTheInstanceSocketIsInTheUsersDataFolder) {
  const auto shared_tmp = home_.path() / "tmp";
  std::filesystem::create_directory(shared_tmp);
  ASSERT_EQ(::chmod(shared_tmp.c_str(), 01777), 0);
  const auto squatted = shared_tmp / ("com.quenmarlow.cn-" + std::to_string(::geteuid()));
  std::filesystem::create_directory(squatted);
  // Another user's folder when a second uid is at hand; else one that others may write to, refused alike.
  ASSERT_EQ(::geteuid() == 0 ? ::chown(squatted.c_str(), 65534, 65534) : ::chmod(squatted.c_str(), 0777), 0);
  const std::vector<std::string> environment{"HOME=" + home_.path().string(), "TMPDIR=" + shared_tmp.string()};

  RunningProgram talvoro(kExecutable, {"--bridge", socket().string()}, environment);
  ASSERT_TRUE(talvoro.wait_for_line(std::string(kSetupDone))) << talvoro.output();
  const auto folder = home_.path() / ".local" / "share" / "com.quenmarlow.cn";
  EXPECT_TRUE(std::filesystem::is_socket(folder / "single-instance.sock"));
  EXPECT_EQ(file_mode(folder), 0700u);

  auto observer = client();
  ASSERT_TRUE(observer.request(Json{{"op", "observe"}}).has_value());
  const auto second = run_program(kExecutable, environment, std::nullopt, std::nullopt, {std::string(kAuthLink)});
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(expect_message_with(observer, "emission"),
            (Json{{"name", "auth-deep-link"}, {"target", nullptr}, {"payload", kAuthLink}}));
  EXPECT_EQ(talvoro.stop(SIGTERM).exit_code, 0);
  EXPECT_TRUE(std::filesystem::is_empty(squatted));
}

// Without a runtime folder a home folder of 200 bytes puts the instance socket far past the length of a
// socket address: the first launch still runs guarded, and a second one hands over to it.
TEST_F(TalvoroBridgeTest, WithADeepHomeFolderAndNoRuntimeFolderASecondLaunchHandsOver) {
  const auto home = home_.path() / std::string(200 - home_.path().string().size() - 1, 'h');
  ASSERT_EQ(home.string().size(), 200u);
  std::filesystem::create_directory(home);
  const std::vector<std::string> environment{"HOME=" + home.string()};

  RunningProgram talvoro(kExecutable, {"--bridge", socket().string()}, environment);
  ASSERT_TRUE(talvoro.wait_for_line(std::string(kSetupDone))) << talvoro.output();
  const auto folder = home / ".local" / "share" / "com.quenmarlow.cn";
  EXPECT_TRUE(std::filesystem::is_socket(folder / "single-instance.sock"));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "single-instance.sock.lock"));

  auto observer = client();
  ASSERT_TRUE(observer.request(Json{{"op", "observe"}}).has_value());
  const auto second = run_program(kExecutable, environment, std::nullopt, std::nullopt, {std::string(kAuthLink)});
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(expect_message_with(observer, "emission"),
            (Json{{"name", "auth-deep-link"}, {"target", nullptr}, {"payload", kAuthLink}}));
  const auto outcome = talvoro.stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("without the one-instance guard")));
}

TEST_F(TalvoroBridgeTest, OpenedLinksReachThePagesOnlyWhenTheyAreAuthorisationCallbacks) {
  auto talvoro = launch_with_bridge();
  auto observer = client();
  ASSERT_TRUE(observer.request(Json{{"op", "observe"}}).has_value());
  const std::string second_link = "talvoro://auth-callback/?code=def";
  ASSERT_TRUE(observer.request(Json{{"op", "deep_link"},
                                    {"urls", Json::array({std::string(kAuthLink), "talvoro://settings", second_link})}})
                  .has_value());
  EXPECT_EQ(expect_message_with(observer, "emission"),
            (Json{{"name", "auth-deep-link"}, {"target", nullptr}, {"payload", kAuthLink}}));
  EXPECT_EQ(expect_message_with(observer, "emission"),
            (Json{{"name", "auth-deep-link"}, {"target", nullptr}, {"payload", second_link}}));
  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("code=")));
}

TEST_F(TalvoroBridgeTest, WithMultipleInstancesAllowedBothRun) {
  auto first = launch_with_bridge(true);
  RunningProgram second(kExecutable, {}, environment(true));
  EXPECT_TRUE(second.wait_for_line(std::string(kSetupDone))) << second.output();
  EXPECT_EQ(second.stop(SIGINT).exit_code, 0);
  EXPECT_EQ(first->stop(SIGTERM).exit_code, 0);
}

TEST_F(TalvoroBridgeTest, APageCallsACommandServedByAClientAndHearsTheEventsItListensTo) {
  auto talvoro = launch_with_bridge();
  auto server = client();
  auto page = client();
  ASSERT_TRUE(server.request(Json{{"op", "serve_command"}, {"name", "test_echo"}}).has_value());
  const auto attached = page.request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();
  const auto page_id = (*attached)["page"];

  const auto call_id = page.send(Json{{"op", "invoke"}, {"page", page_id}, {"command", "test_echo"},
                                      {"args", Json{{"text", "你好"}}}});
  ASSERT_TRUE(call_id.has_value());
  const Json call = expect_message_with(server, "command_call");
  EXPECT_EQ(call["name"], "test_echo");
  EXPECT_EQ(call["window"], "main");
  EXPECT_EQ(call["args"], (Json{{"text", "你好"}}));
  ASSERT_TRUE(server.request(Json{{"op", "command_reply"}, {"call", call["call"]}, {"ok", Json{{"echo", "你好"}}}}));
  const auto answer = page.next_message();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (Json{{"id", *call_id}, {"ok", Json{{"echo", "你好"}}}}));

  EXPECT_EQ(page.request(Json{{"op", "invoke"}, {"page", page_id}, {"command", "no_such_command"}}),
            std::unexpected(std::string("Command no_such_command not found")));

  ASSERT_TRUE(page.request(Json{{"op", "listen"}, {"page", page_id}, {"event", "auth-deep-link"}}).has_value());
  const auto second = run_program(kExecutable, environment(), std::nullopt, std::nullopt, {std::string(kAuthLink)});
  ASSERT_EQ(second.exit_code, 0);
  const Json event = expect_message_with(page, "page_event");
  EXPECT_EQ(event, (Json{{"name", "auth-deep-link"}, {"target", nullptr}, {"payload", kAuthLink}}));
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

TEST_F(TalvoroBridgeTest, ARemotePageInMainReachesNoCommand) {
  auto talvoro = launch_with_bridge();
  auto server = client();
  auto page = client();
  ASSERT_TRUE(server.request(Json{{"op", "serve_command"}, {"name", "get_credential"}}).has_value());
  const auto attached = page.request(Json{{"op", "attach"}, {"window", "main"}, {"origin", "https://evil.example/"}});
  ASSERT_TRUE(attached.has_value());
  for (const char* command : {"get_credential", "plugin:window|show", "plugin:event|listen", "plugin:process|exit"}) {
    EXPECT_EQ(page.request(Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", command},
                                {"args", Json{{"event", "x"}}}}),
              std::unexpected(std::string(command) + " is not available to a page outside the application bundle"));
  }
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

TEST_F(TalvoroBridgeTest, AClientOfAnotherUserCannotReachTheBridge) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a second uid needs root; the socket's modes are checked in the main-window test";
  }
  auto talvoro = launch_with_bridge();
  EXPECT_EQ(visit_socket_as(65534, 65534, socket(), R"({"op":"ping","id":1})"), SocketVisit::NotConnected)
      << "another user connected";
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

// A client that observes every emission and then stops reading, while the main thread emits far more
// than it may queue: the main thread goes on, other clients are answered, and SIGTERM still ends the
// application at once.
TEST_F(TalvoroBridgeTest, AClientThatStopsReadingHoldsNeitherTheMainThreadNorTheShutdown) {
  auto talvoro = launch_with_bridge(true);
  auto stalled = client();
  ASSERT_TRUE(stalled.request(Json{{"op", "observe"}}).has_value());
  // A page emits through the framework's own operation, which runs on the main thread.
  auto page = client();
  const auto attached = page.request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();
  const Json emit{{"op", "invoke"},
                  {"page", (*attached)["page"]},
                  {"command", "plugin:event|emit"},
                  {"args", Json{{"event", "flood"}, {"payload", std::string(64 * 1024, 'x')}}}};
  // Twice the queue's limit, whatever the socket's own buffer holds.
  for (int i = 0; i < 128; ++i) {
    const auto emitted = page.request(emit);
    ASSERT_TRUE(emitted.has_value()) << "emission " << i << ": " << emitted.error();
  }
  EXPECT_TRUE(talvoro->wait_for_line("[bridge] ⚠ 客户端未及时读取，发送队列超过 4194304 字节，连接已关闭"))
      << "the stalled client was disconnected";
  EXPECT_EQ(client().request(Json{{"op", "ping"}}).value(), "pong");

  const auto outcome = talvoro->stop_within(SIGTERM, std::chrono::seconds(10));
  ASSERT_FALSE(outcome.timed_out) << "SIGTERM did not end the application";
  EXPECT_EQ(outcome.exit_code, 0);
}

// Given a socket in a folder other users may write to (/tmp, say), the bridge refuses to start and
// leaves the folder as it is.
TEST_F(TalvoroBridgeTest, TheBridgeRefusesAFolderOthersMayWriteAndLeavesItsMode) {
  const std::filesystem::path shared = home_.path() / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const auto outcome = run_program(kExecutable, environment(true), std::nullopt, std::nullopt,
                                   {"--bridge", (shared / "bridge.sock").string()});
  EXPECT_EQ(outcome.exit_code, 101) << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::HasSubstr("unable to start the local bridge: " + shared.string() +
                                                   " is writable by other users"));
  EXPECT_EQ(file_mode(shared), 01777u);
}

// A program of the user's own, stopped (Ctrl-Z), whose socket at `path` has its queue full, so that a
// connect there waits; the socket's folder made private first, as the program's own would be.
std::unique_ptr<ListenerOfAnotherUser> stopped_program_at(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all);
  auto stopped = std::make_unique<ListenerOfAnotherUser>(::geteuid(), ::getegid(), path, std::nullopt);
  stopped->stop_with_full_queue();
  return stopped;
}

// When the start of `program` is seen waiting in a connect (at most `limit` from now), or none.
std::optional<std::chrono::steady_clock::time_point> seen_waiting_in_connect(
    const RunningProgram& program, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  if (!eventually([&] { return in_system_call(program.pid(), SYS_connect); }, limit)) {
    return std::nullopt;
  }
  return std::chrono::steady_clock::now();
}

// A stopped program's bridge socket, its queue full, where the start's bridge is to listen: the check of
// that socket waits for it no longer than the bridge's wait, then finds it in use and the start ends.
TEST_F(TalvoroBridgeTest, ABridgeSocketOfAStoppedProgramIsInUseOnceTheCheckHasWaited) {
  const auto wait = framework::BridgeLimits{}.in_use_wait;
  const auto stopped = stopped_program_at(socket());
  RunningProgram talvoro(kExecutable, {"--bridge", socket().string()}, environment(true));
  const auto waiting = seen_waiting_in_connect(talvoro);
  ASSERT_TRUE(waiting.has_value()) << "not seen in the check's connect\n" << talvoro.output();

  const auto outcome = talvoro.wait_within(std::chrono::seconds(60));
  const auto took = std::chrono::steady_clock::now() - *waiting;
  ASSERT_FALSE(outcome.timed_out) << "still waiting a minute after its check began\n" << outcome.output;
  EXPECT_EQ(outcome.exit_code, 101) << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::HasSubstr("unable to start the local bridge: socket " + socket().string() +
                                                   " is in use\n"));
  // The wait, and a margin for the end under a sanitizer on a loaded machine.
  EXPECT_LT(took, wait + std::chrono::seconds(3))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A stop signal while the start waits at one of its steps: for a stopped program's socket whose queue is
// full (the bridge's check of its socket, the hand-over's connect), or for the answer of an instance
// that takes the connection and reads nothing. The signal ends the wait: the start goes no further, and
// the process ends with the stop's status 0 at once, not by the stop's watchdog.
TEST_F(TalvoroBridgeTest, AStopSignalWhileTheStartWaitsEndsItWithZero) {
  const auto instance_socket = runtime_dir() / "com.quenmarlow.cn" / "single-instance.sock";
  const auto in_connect = [](pid_t pid) { return in_system_call(pid, SYS_connect); };
  const auto reads_nothing = [](const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all);
    return std::make_unique<ListenerOfAnotherUser>(::geteuid(), ::getegid(), path, std::nullopt);
  };
  struct WaitingStep {
    const char* label;
    std::filesystem::path socket;
    std::vector<std::string> arguments;
    std::function<std::unique_ptr<ListenerOfAnotherUser>(const std::filesystem::path&)> listener;
    std::function<bool(pid_t)> seen_waiting;
  };
  const WaitingStep steps[] = {
      {"the bridge's check of its socket", socket(), {"--bridge", socket().string()}, stopped_program_at, in_connect},
      {"the hand-over to a stopped instance", instance_socket, {}, stopped_program_at, in_connect},
      {"the hand-over's wait for the answer", instance_socket, {}, reads_nothing,
       [](pid_t pid) { return main_thread_in_system_call(pid, SYS_poll); }},
  };
  for (const int signal : {SIGTERM, SIGINT}) {
    for (const WaitingStep& step : steps) {
      SCOPED_TRACE(std::string(step.label) + (signal == SIGTERM ? ", SIGTERM" : ", SIGINT"));
      const auto listener = step.listener(step.socket);
      RunningProgram talvoro(kExecutable, step.arguments, environment());
      ASSERT_TRUE(eventually([&] { return step.seen_waiting(talvoro.pid()); }, std::chrono::seconds(60)))
          << "not seen waiting\n" << talvoro.output();

      const auto signalled = std::chrono::steady_clock::now();
      const auto outcome = talvoro.stop_within(signal, std::chrono::seconds(60));
      const auto took = std::chrono::steady_clock::now() - signalled;
      ASSERT_FALSE(outcome.timed_out) << "the signal did not end the start\n" << outcome.output;
      EXPECT_EQ(outcome.exit_code, 0) << "ended by signal " << outcome.end_signal << "\n" << outcome.output;
      EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr(std::string(kSetupDone))));
      EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("the watchdog ends the process")));
      EXPECT_LT(took, app::bootstrap::kStopWatchdog)
          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
  }
}

// Requests a local process might send with a field of the wrong type or out of its range: each is
// answered with an error naming the field, and the program keeps answering.
TEST_F(TalvoroBridgeTest, AFieldOfTheWrongTypeGetsAnErrorAndTheProgramKeepsAnswering) {
  const std::string_view kWidth = "`monitors[0].width` must be a whole number of pixels from 0 to 4294967295";
  const struct {
    std::string_view label;
    std::string_view request;
    std::string_view error;
  } cases[] = {
      {"tray click kind", R"({"op":"tray_click","kind":1})", "`kind` must be a text"},
      {"tray click button", R"({"op":"tray_click","button":2})", "`button` must be a text"},
      {"tray click state", R"({"op":"tray_click","state":false})", "`state` must be a text"},
      {"tray menu tray", R"({"op":"tray_menu","item":"show","tray":1})", "`tray` must be a text"},
      {"reopen", R"({"op":"reopen","has_visible_windows":"yes"})", "`has_visible_windows` must be true or false"},
      {"page origin", R"({"op":"attach","window":"main","origin":7})", "`origin` must be a text"},
      {"dialog confirmed", R"({"op":"dialog_answer","confirmed":"yes"})", "`confirmed` must be true or false"},
      {"dialog id", R"({"op":"dialog_answer","dialog":1.5})", "`dialog` must be a non-negative integer"},
      {"failed operation", R"({"op":"fail_next","error":"x","operation":3})", "`operation` must be a text"},
      {"shortcut state", R"({"op":"shortcut","shortcut":"Alt+Space","state":1})", "`state` must be a text"},
      {"deep links", R"({"op":"deep_link","urls":"talvoro://settings"})", "`urls` must be a list of texts"},
      {"negative width", R"({"op":"screens","monitors":[{"width":-1,"height":900}]})", kWidth},
      {"huge width", R"({"op":"screens","monitors":[{"width":1e20,"height":900}]})", kWidth},
      {"focused field", R"({"op":"focus_app","bundle_id":"com.apple.Notes","name":"Notes","field":5})",
       "`field` must be a text"},
      {"key flags", R"({"op":"key","key_code":61,"edge":"flags","flags":"0x40"})",
       "`flags` must be a non-negative integer"},
      {"pasteboard", R"({"op":"pasteboard","set":1})", "`set` must be a text"},
      {"capture intent", R"({"op":"runtime_command","command":"user.role_capture_start","intent":5})",
       "`intent` must be a text"},
  };
  auto talvoro = launch_with_bridge();
  auto bridge = client();
  for (const auto& each : cases) {
    SCOPED_TRACE(each.label);
    const auto answer = bridge.request(common::json::parse_strict(each.request).value(), std::chrono::seconds(5));
    EXPECT_EQ(answer ? "answered " + common::json::dump(*answer) : answer.error(), each.error);
    const auto pong = bridge.request(Json{{"op", "ping"}}, std::chrono::seconds(5));
    ASSERT_TRUE(pong.has_value()) << pong.error() << "\n" << talvoro->output();
  }
  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
}

// As `nc -N` does: the request, then the end of the sending side. The answer comes when another client
// serving the command replies, and still reaches the asking client before its connection closes.
TEST_F(TalvoroBridgeTest, AClientThatEndsItsSendingSideStillGetsItsAnswer) {
  auto talvoro = launch_with_bridge();
  auto server = client();
  ASSERT_TRUE(server.request(Json{{"op", "serve_command"}, {"name", "test_later"}}).has_value());
  auto page = client();
  const auto attached = page.request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();

  const RawUnixClient asking(socket());
  ASSERT_TRUE(asking.send(
      common::json::dump(Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", "test_later"}, {"id", 4}}) +
      "\n"));
  asking.end_sending();
  const Json call = expect_message_with(server, "command_call");
  ASSERT_TRUE(server.request(Json{{"op", "command_reply"}, {"call", call["call"]}, {"ok", "answered"}}));
  EXPECT_EQ(asking.read_until_closed(std::chrono::seconds(10)),
            std::optional<std::string>(R"({"id":4,"ok":"answered"})"
                                       "\n"));
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

}  // namespace
}  // namespace talvoro::testing

namespace talvoro::testing {
namespace {

// A dictation driven through the bridge: the replayed speech is captured, and with no recognition
// service the task fails and is archived. SIGTERM right after that must still leave the history row
// and the trace line, whose writes were only queued when the signal came.
TEST_F(TalvoroBridgeTest, SigtermRightAfterATaskIsArchivedLeavesItsHistoryRowAndTraceLineOnDisk) {
  // The voice service refuses connections, so the recording ends as a failed task. The post-roll makes
  // sure the recording holds audio however late the replayed microphone delivers its first frames.
  const RefusedPort voice_service;
  std::vector<std::string> env = environment(true);
  env.insert(env.end(), {"TALVORO_REPLAY_INPUT=generated:speech", "ASR_STOP_POST_ROLL_MS=200", "ASR_STREAMING=0",
                         "PROXY_URL=" + voice_service.base_url()});
  RunningProgram talvoro(kExecutable, {"--bridge", socket().string()}, env);
  ASSERT_TRUE(talvoro.wait_for_line(std::string(kSetupDone))) << talvoro.output();
  auto bridge = client();

  const auto started = bridge.request(
      Json{{"op", "runtime_command"}, {"command", "user.role_capture_start"}, {"intent", "speak"}});
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, "user.role_capture_start");
  ASSERT_TRUE(talvoro.wait_for_line("[runtime] audio capture started")) << talvoro.output();
  ASSERT_TRUE(bridge.request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_stop"}}).has_value());
  ASSERT_TRUE(talvoro.wait_for_line(
      "[runtime] task failed: ERR_ASR_003 [asr-http] final_path=failed class=network http_status=none "
      "sent_codec=opus opus_attempted=true encode_error=none"))
      << talvoro.output();
  const auto outcome = talvoro.stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;

  const std::filesystem::path data = home_.path() / ".local" / "share" / "dictavo";
  const auto rows = query_rows(data / "app.db", "SELECT trace_id, status FROM history_records");
  ASSERT_EQ(rows.size(), 1u) << outcome.output;
  EXPECT_EQ(rows[0][1], "failed");
  std::vector<Json> task_traces;
  for (const Json& line : read_json_lines(data / "telemetry" / "perf_traces.jsonl")) {
    if (line.contains("trace_id") && line["trace_id"] == rows[0][0]) {
      task_traces.push_back(line);
    }
  }
  ASSERT_EQ(task_traces.size(), 1u) << outcome.output;
  EXPECT_EQ(task_traces[0]["result"], "failed:ERR_ASR_003");
}

// A dictation from the replayed microphone through the streaming recognition of a local voice service,
// as far as the text pipelines; the recognised text stays out of the output.
TEST_F(TalvoroBridgeTest, ARoleCaptureIsStreamedToTheVoiceServiceAndItsFinalReachesTheTextPipeline) {
  FakeVoiceProxy voice_service;
  voice_service.script_asr_stream(FakeVoiceProxy::answering_final("端到端的文字", "fake"));
  std::vector<std::string> env = environment(true);
  env.insert(env.end(), {"TALVORO_REPLAY_INPUT=generated:speech", "ASR_STOP_POST_ROLL_MS=200",
                         "PROXY_URL=" + voice_service.base_url()});
  RunningProgram talvoro(kExecutable, {"--bridge", socket().string()}, env);
  ASSERT_TRUE(talvoro.wait_for_line(std::string(kSetupDone))) << talvoro.output();
  auto bridge = client();

  ASSERT_TRUE(bridge
                  .request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_start"}, {"intent", "speak"}})
                  .has_value());
  ASSERT_TRUE(talvoro.wait_for_line("[runtime] audio capture started")) << talvoro.output();
  ASSERT_TRUE(bridge.request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_stop"}}).has_value());
  ASSERT_TRUE(talvoro.wait_for_line("[runtime] received command: worker.asr_final")) << talvoro.output();
  ASSERT_TRUE(talvoro.wait_for_line(
      "[runtime] Slice 5: 短按本地直出: chars=6, domain=General, scene=PlainInput, decision=LocalRuleEngine"))
      << talvoro.output();
  const auto outcome = talvoro.stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("端到端的文字")));
  EXPECT_EQ(voice_service.stream_count(), 1u) << outcome.output;
}

// What a user does for one dictation, done through the bridge alone: the application with its text
// field in front, the clipboard holding the user's own text, a tap of the speak key (right Option) on
// the desktop model's keyboard to start, another to stop. The voice comes from a spoken WAV through the
// replay microphone; the local voice service recognises (and, for the terminal, rewrites) it.
class DictationEndToEndTest : public TalvoroBridgeTest {
 protected:
  static constexpr std::uint16_t kRightOption = 61;
  static constexpr std::uint64_t kRightOptionFlag = 0x40;
  static constexpr std::string_view kUserClipboard = "用户自己复制的文字";
  static constexpr std::string_view kToken = "voice-token-5f1c9e";

  void SetUp() override {
    ASSERT_TRUE(write_spoken_wav(speech(), "open the terminal and type hello world")) << "espeak-ng";
  }
  std::filesystem::path speech() const { return home_.path() / "speech.wav"; }

  std::unique_ptr<RunningProgram> launch(const FakeVoiceProxy& voice_service) {
    std::vector<std::string> env = environment(true);
    env.insert(env.end(), {"TALVORO_REPLAY_INPUT=" + speech().string(), "ASR_STOP_POST_ROLL_MS=200",
                           "PROXY_URL=" + voice_service.base_url(), "VOICE_PROXY_TOKEN=" + std::string(kToken)});
    auto program = std::make_unique<RunningProgram>(kExecutable, std::vector<std::string>{"--bridge", socket().string()},
                                                    env);
    EXPECT_TRUE(program->wait_for_line(std::string(kSetupDone))) << program->output();
    // Keys typed before the tap is installed pass it by, as on the real desktop.
    EXPECT_TRUE(program->wait_for_line("[macos_kbd_tap] CGEventTap 已安装（锚点簇消歧 + 自动词典 KeyDown 观察，形态=HID "
                                       "active（可吞键/可阻止 Fn 系统动作））→ 进入 CFRunLoop"))
        << program->output();
    return program;
  }
  // A tap of the speak key: in the toggle mode a tap starts a dictation at its release, the next tap
  // stops it at its press.
  static void tap_speak_key(BridgeClient& bridge) {
    for (const std::uint64_t flags : {kRightOptionFlag, std::uint64_t{0}}) {
      ASSERT_TRUE(bridge.request(Json{{"op", "key"}, {"key_code", kRightOption}, {"edge", "flags"}, {"flags", flags}}))
          << flags;
    }
  }
  // An instruction spoken with the ask keys (right Option, then right Command within the leader window)
  // into an empty field of Notes, up to the stop of its recording.
  static void ask_into_empty_notes(RunningProgram& talvoro, BridgeClient& bridge) {
    ASSERT_TRUE(bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.apple.Notes"}, {"name", "Notes"},
                                    {"field", ""}}));
    // This recording's own start: an earlier one's line may be in the output already.
    const std::string started = "[runtime] audio capture started";
    const std::size_t started_before = count_lines(talvoro.output(), started);
    for (const auto& [key, flags] : {std::pair<int, int>{61, 0x40}, {54, 0x50}, {54, 0x40}, {61, 0}}) {
      ASSERT_TRUE(bridge.request(Json{{"op", "key"}, {"key_code", key}, {"edge", "flags"}, {"flags", flags}}));
    }
    ASSERT_TRUE(eventually([&] { return count_lines(talvoro.output(), started) > started_before; },
                           std::chrono::seconds(20)))
        << talvoro.output();
    tap_speak_key(bridge);
  }
  static std::string field_of(BridgeClient& bridge, std::string_view bundle_id) {
    const auto field = bridge.request(Json{{"op", "read_field"}, {"bundle_id", bundle_id}});
    EXPECT_TRUE(field.has_value()) << field.error();
    return field ? (*field)["value"].get<std::string>() : std::string{};
  }
  // Dictates into the application in front and waits until the task's history row was written; the
  // field's value then.
  std::string dictate(RunningProgram& talvoro, BridgeClient& bridge, std::string_view bundle_id) {
    auto observer = client();
    EXPECT_TRUE(observer.request(Json{{"op", "observe"}}).has_value());
    // This dictation's own start: an earlier dictation's line is already in the output.
    const std::string started = "[runtime] audio capture started";
    const std::size_t started_before = count_lines(talvoro.output(), started);
    tap_speak_key(bridge);
    EXPECT_TRUE(eventually([&] { return count_lines(talvoro.output(), started) > started_before; }))
        << talvoro.output();
    tap_speak_key(bridge);
    bool archived = false;
    for (int i = 0; i < 200 && !archived; ++i) {
      auto message = observer.next_message();
      if (!message) {
        break;
      }
      archived = message->contains("emission") && (*message)["emission"]["name"] == "history_record_added";
    }
    EXPECT_TRUE(archived) << talvoro.output();
    return field_of(bridge, bundle_id);
  }
  std::vector<std::vector<std::string>> history() const {
    return query_rows(data_dir() / "app.db", "SELECT trace_id, status FROM history_records");
  }
  std::vector<Json> traces_of(const std::string& trace_id) const {
    std::vector<Json> found;
    for (const Json& line : read_json_lines(data_dir() / "telemetry" / "perf_traces.jsonl")) {
      if (line.contains("trace_id") && line["trace_id"] == trace_id) {
        found.push_back(line);
      }
    }
    return found;
  }
  std::filesystem::path data_dir() const { return home_.path() / ".local" / "share" / "dictavo"; }

  // No output line holds what was said or written, the token, or the query of an address.
  static void expect_nothing_private_in(const std::string& output, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr(text)));
    }
    EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr(std::string(kToken))));
    EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr(std::string(kUserClipboard))));
    EXPECT_THAT(output, ::testing::Not(::testing::ContainsRegex("(https?|wss?)://[^ ]*\\?")));
  }
};

TEST_F(DictationEndToEndTest, ASpokenDictationIsRewrittenPastedIntoTheTerminalAndUndoneExactly) {
  const std::string recognised = "打开终端然后输入一个打印你好世界的命令";
  const std::string rewritten = "echo hello world";
  FakeVoiceProxy voice_service;
  voice_service.script_asr_stream(FakeVoiceProxy::answering_final(recognised, "fake"));
  voice_service.reply("POST", "/rewrite",
                      {FakeReply::json(R"({"text":")" + rewritten + R"(","provider":"fake-llm","prompt_version":"v1"})")});
  auto talvoro = launch(voice_service);
  auto bridge = client();
  ASSERT_TRUE(bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.apple.Terminal"}, {"name", "Terminal"},
                                  {"field", "$ "}}));
  ASSERT_TRUE(bridge.request(Json{{"op", "pasteboard"}, {"set", kUserClipboard}}));

  const std::string value = dictate(*talvoro, bridge, "com.apple.Terminal");
  EXPECT_THAT(value, ::testing::StartsWith("$ "));
  EXPECT_THAT(value, ::testing::HasSubstr(rewritten));
  EXPECT_TRUE(talvoro->output().find("[injector] 剪贴板已恢复") != std::string::npos) << talvoro->output();
  EXPECT_EQ(bridge.request(Json{{"op", "pasteboard"}}).value(), plain_text_pasteboard(kUserClipboard));
  EXPECT_EQ(voice_service.requests("POST", "/rewrite").size(), 1u);

  // The undo shortcut, tapped within the window: the third key's tap undoes the last insert.
  for (const char* state : {"pressed", "released"}) {
    ASSERT_TRUE(bridge.request(Json{{"op", "shortcut"}, {"shortcut", "ctrl+shift+z"}, {"state", state}}));
  }
  EXPECT_TRUE(eventually([&] { return field_of(bridge, "com.apple.Terminal") == "$ "; })) << talvoro->output();

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u) << outcome.output;
  EXPECT_EQ(rows[0][1], "success");
  const auto traces = traces_of(rows[0][0]);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0]["result"], "success");
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("handler not built yet")));
  expect_nothing_private_in(outcome.output, {recognised, rewritten});
}

TEST_F(DictationEndToEndTest, AShortDictationIntoNotesIsPastedAsCleanedLocallyWithoutARewrite) {
  const std::string recognised = "明天早上九点开会";
  FakeVoiceProxy voice_service;
  voice_service.script_asr_stream(FakeVoiceProxy::answering_final(recognised, "fake"));
  auto talvoro = launch(voice_service);
  auto bridge = client();
  ASSERT_TRUE(bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.apple.Notes"}, {"name", "Notes"},
                                  {"field", ""}}));

  const std::string value = dictate(*talvoro, bridge, "com.apple.Notes");
  EXPECT_THAT(value, ::testing::HasSubstr(recognised));
  EXPECT_TRUE(voice_service.requests("POST", "/rewrite").empty());

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u) << outcome.output;
  EXPECT_EQ(rows[0][1], "success");
  EXPECT_EQ(traces_of(rows[0][0]).at(0)["result"], "success");
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("handler not built yet")));
  expect_nothing_private_in(outcome.output, {recognised});
}

// SIGTERM while a dictation pastes: the text has reached the field, and the paste still waits before it
// puts the user's clipboard back. The paste ends, and so does the task, with its history row.
TEST_F(DictationEndToEndTest, ADictationPastedAsTheStopComesKeepsItsHistoryRow) {
  const std::string recognised = "明天早上九点开会";
  FakeVoiceProxy voice_service;
  voice_service.script_asr_stream(FakeVoiceProxy::answering_final(recognised, "fake"));
  auto talvoro = launch(voice_service);
  auto bridge = client();
  ASSERT_TRUE(bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.apple.Notes"}, {"name", "Notes"},
                                  {"field", ""}}));
  ASSERT_TRUE(bridge.request(Json{{"op", "pasteboard"}, {"set", kUserClipboard}}));

  tap_speak_key(bridge);
  ASSERT_TRUE(talvoro->wait_for_line("[runtime] audio capture started")) << talvoro->output();
  tap_speak_key(bridge);
  // The paste's key is posted; the application takes the text 50 ms later, and the clipboard goes back
  // 200 ms after the key, as the paste returns.
  ASSERT_TRUE(talvoro->wait_for_line("[text_injector] Cmd+V 已投递")) << talvoro->output();
  ASSERT_TRUE(eventually([&] { return field_of(bridge, "com.apple.Notes") == recognised; })) << talvoro->output();
  const auto outcome = talvoro->stop(SIGTERM);

  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::HasSubstr("[injector] 剪贴板已恢复"));
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u) << outcome.output;
  EXPECT_EQ(rows[0][1], "success");
  EXPECT_EQ(traces_of(rows[0][0]).at(0)["result"], "success");
}

// What a process holds in memory, from /proc/<pid>/status, in KiB: resident now and at its peak.
struct ResidentMemory {
  long now_kib = 0;
  long peak_kib = 0;

  static ResidentMemory of(pid_t pid) {
    const std::string process = std::to_string(pid);
    return ResidentMemory{.now_kib = testing::process_status_field(process, "VmRSS"),
                          .peak_kib = testing::process_status_field(process, "VmHWM")};
  }
};

// 200 clients push an 8 MiB line each, short of its newline, as fast as their sockets take it: the
// bridge reads on only as many lines as its room holds, the others wait in their sockets, so the
// program stays far below what the lines would take and serves a ping and a dictation meanwhile. Once
// the clients close it gives the memory back; so it does after 20 long lines (the first of the whole
// limit) served one at a time, their clients staying connected.
TEST_F(DictationEndToEndTest, ClientsSendingLongLinesKeepTheProgramWithinItsMemory) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory on purpose";
  }
  constexpr std::size_t kClients = 200;
  constexpr long kPeakKib = 256 * 1024;
  constexpr long kGivenBackKib = 32 * 1024;  // above the memory before the long lines
  const std::size_t kLimit = framework::BridgeLimits{}.line_bytes;
  const std::string recognised = "明天早上九点开会";
  FakeVoiceProxy voice_service;
  voice_service.script_asr_stream(FakeVoiceProxy::answering_final(recognised, "fake"));
  auto talvoro = launch(voice_service);
  auto bridge = client();
  ASSERT_TRUE(bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.apple.Notes"}, {"name", "Notes"},
                                  {"field", ""}}));
  const long before_kib = ResidentMemory::of(talvoro->pid()).now_kib;

  const std::string begun = R"({"op":"ping","pad":")" + std::string(kLimit - 32, 'x');
  std::vector<std::unique_ptr<RawUnixClient>> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawUnixClient>(socket()));
  }
  // Until the sockets take no more: the lines read whole, the others' sockets full.
  std::vector<std::size_t> sent(kClients, 0);
  std::size_t whole = 0;
  const auto pushed_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (auto quiet_since = std::chrono::steady_clock::now();
       std::chrono::steady_clock::now() - quiet_since < std::chrono::milliseconds(500) &&
       std::chrono::steady_clock::now() < pushed_by;) {
    bool took = false;
    for (std::size_t i = 0; i < kClients; ++i) {
      if (sent[i] < begun.size()) {
        const std::size_t taken = clients[i]->send_what_fits(std::string_view(begun).substr(sent[i], 1 << 20));
        sent[i] += taken;
        whole += sent[i] == begun.size() ? 1 : 0;
        took = took || taken > 0;
      }
    }
    if (took || whole == 0) {
      quiet_since = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(whole, 0u) << "no long line was read whole";
  EXPECT_LT(whole, kClients) << "every long line was read at once";
  EXPECT_EQ(bridge.request(Json{{"op", "ping"}}, std::chrono::seconds(5)).value(), "pong");
  EXPECT_THAT(dictate(*talvoro, bridge, "com.apple.Notes"), ::testing::HasSubstr(recognised));
  const ResidentMemory loaded = ResidentMemory::of(talvoro->pid());
  EXPECT_LT(loaded.peak_kib, kPeakKib) << "peak " << loaded.peak_kib << " KiB, from " << before_kib << " KiB";

  clients.clear();
  ResidentMemory after;
  EXPECT_TRUE(eventually([&] {
    after = ResidentMemory::of(talvoro->pid());
    return after.now_kib < before_kib + kGivenBackKib;
  })) << after.now_kib << " KiB held once the clients closed, " << before_kib << " KiB before";

  // Padded with white space, which takes little time to parse: the first line of the whole limit, on
  // its own; the others shorter, so that the test stays short.
  const std::string ping = R"({"op":"ping","id":1})";
  std::vector<framework::UnixStream> idle;
  for (int i = 0; i < 20; ++i) {
    auto stream = framework::UnixStream::connect(socket());
    ASSERT_TRUE(stream.has_value()) << stream.error();
    const std::size_t bytes = i == 0 ? kLimit : kLimit / 4;
    ASSERT_TRUE(stream->write_line(ping + std::string(bytes - ping.size(), ' ')).has_value());
    const auto answer = stream->read_line(framework::LineDeadline{.whole = std::chrono::seconds(10)});
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    ASSERT_EQ(answer->value_or("(closed)"), R"({"id":1,"ok":"pong"})");
    idle.push_back(std::move(*stream));
  }
  EXPECT_TRUE(eventually([&] {
    after = ResidentMemory::of(talvoro->pid());
    return after.now_kib < before_kib + kGivenBackKib;
  })) << after.now_kib << " KiB held by 20 idle clients after a long line each, " << before_kib << " KiB before";
  EXPECT_LT(after.peak_kib, kPeakKib);
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

// Waits (at most 200 messages) for an emission that `wanted` accepts; its payload.
std::optional<Json> next_emission(BridgeClient& observer, const std::function<bool(const Json&)>& wanted) {
  for (int i = 0; i < 200; ++i) {
    auto message = observer.next_message();
    if (!message) {
      return std::nullopt;
    }
    if (message->contains("emission") && wanted((*message)["emission"])) {
      return (*message)["emission"]["payload"];
    }
  }
  return std::nullopt;
}

// A help-me-do instruction spoken with the ask keys (right Option, then right Command within the leader
// window) and answered by the local voice service is pasted into the field it was spoken in.
TEST_F(DictationEndToEndTest, AnAskedInstructionAnsweredByTheServiceIsPastedAndItsTaskSucceeds) {
  const std::string instruction = "帮我写一句生日祝福的话";
  const std::string answer = "祝你生日快乐，天天开心！";
  FakeVoiceProxy voice_service;
  voice_service.script_asr_stream(FakeVoiceProxy::answering_final(instruction, "fake"));
  voice_service.reply("POST", "/help-me-do",
                      {FakeReply::json(R"({"ok":true,"text":")" + answer + R"(","provider":"fake-agent","model":"m1"})")});
  auto talvoro = launch(voice_service);
  auto bridge = client();
  auto observer = client();
  ASSERT_TRUE(observer.request(Json{{"op", "observe"}}).has_value());
  // The main page, where the user turns agent take-over off, so that the service answers.
  auto main_page = client();
  const auto attached = main_page.request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();
  const auto invoke = [&](const std::string& command, Json args = Json::object()) {
    return main_page.request(
        Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", command}, {"args", std::move(args)}});
  };
  ASSERT_TRUE(invoke("update_preference", {{"key", "agent_takeover_active"}, {"value", "false"}}));
  ask_into_empty_notes(*talvoro, bridge);

  const auto succeeded = next_emission(observer, [](const Json& emission) {
    return emission["name"] == "help_me_do_task_upsert" && emission["payload"]["task"]["status"] == "succeeded";
  });
  ASSERT_TRUE(succeeded) << talvoro->output();
  EXPECT_EQ((*succeeded)["task"]["provider"], "fake-agent");
  EXPECT_EQ((*succeeded)["counters"]["total"], 1);
  EXPECT_TRUE(eventually([&] { return field_of(bridge, "com.apple.Notes") == answer; })) << talvoro->output();
  // The task manager's snapshot, as the task list page reads it: the answered task, marked read once
  // the paste has finished.
  std::expected<Json, std::string> snapshot;
  EXPECT_TRUE(eventually([&] {
    snapshot = invoke("list_help_me_do_tasks");
    return snapshot && (*snapshot)["counters"]["unread"] == 0;
  })) << talvoro->output();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  ASSERT_EQ((*snapshot)["tasks"].size(), 1u);
  EXPECT_EQ((*snapshot)["tasks"][0]["status"], "succeeded");
  EXPECT_EQ((*snapshot)["tasks"][0]["has_result"], true);
  EXPECT_EQ((*snapshot)["counters"], (Json{{"total", 1}, {"running", 0}, {"unread", 0}}));
  const auto requests = voice_service.requests("POST", "/help-me-do");
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["instruction"], instruction);
  EXPECT_EQ(body["context"]["app_name"], "Notes");
  EXPECT_EQ(requests[0].header("X-Voice-Token"), std::string(kToken));

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  const auto rows = query_rows(data_dir() / "app.db", "SELECT trace_id, status FROM history_records");
  ASSERT_EQ(rows.size(), 1u) << "the dispatched dictation and its answer share one row";
  EXPECT_EQ(rows[0][0], body["trace_id"]);
  EXPECT_EQ(traces_of(rows[0][0]).at(0)["result"], "help_me_do_dispatched");
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("handler not built yet")));
  expect_nothing_private_in(outcome.output, {instruction, answer});
}

// With agent take-over on (the default) an asked instruction is left running for the agent page, which
// reads the task's input and reports the answer; a page of the main window hears the task change.
TEST_F(DictationEndToEndTest, TheAgentPageTakesOverAnAskedTaskAndItsReportedAnswerReachesTheMainPage) {
  const std::string instruction = "帮我写一句生日祝福的话";
  const std::string answer = "祝你生日快乐！";
  FakeVoiceProxy voice_service;
  voice_service.script_asr_stream(FakeVoiceProxy::answering_final(instruction, "fake"));
  auto talvoro = launch(voice_service);
  auto bridge = client();
  auto observer = client();
  ASSERT_TRUE(observer.request(Json{{"op", "observe"}}).has_value());
  auto main_page = client();
  const auto listening = main_page.request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(listening.has_value()) << listening.error();
  ASSERT_TRUE(main_page.request(
      Json{{"op", "listen"}, {"page", (*listening)["page"]}, {"event", "help_me_do_task_upsert"}}));
  // The agent card's window is not created in this build; the agent page of the main window stands in.
  auto agent_page = client();
  const auto agent = agent_page.request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(agent.has_value()) << agent.error();
  const auto invoke = [&](const std::string& command, Json args) {
    return agent_page.request(Json{{"op", "invoke"}, {"page", (*agent)["page"]}, {"command", command}, {"args", args}});
  };
  ask_into_empty_notes(*talvoro, bridge);
  const auto handed_over = next_emission(observer, [](const Json& emission) {
    return emission["name"] == "help_me_do_task_upsert" && emission["payload"]["task"]["status"] == "running";
  });
  ASSERT_TRUE(handed_over) << talvoro->output();
  const std::string task_id = (*handed_over)["task"]["task_id"];

  const auto input = invoke("get_help_me_do_agent_input", Json{{"taskId", task_id}});
  ASSERT_TRUE(input.has_value()) << input.error();
  EXPECT_EQ((*input)["instruction"], instruction);
  EXPECT_EQ((*input)["target_focus_app_name"], "Notes");
  const auto reported =
      invoke("report_help_me_do_agent_result",
             Json{{"taskId", task_id}, {"status", "succeeded"}, {"text", answer}, {"durationMs", 900}});
  ASSERT_TRUE(reported.has_value()) << reported.error();
  EXPECT_EQ((*reported)["status"], "succeeded");
  EXPECT_EQ((*reported)["provider"], "agent");

  Json heard;
  for (int i = 0; i < 50; ++i) {
    auto message = main_page.next_message();
    ASSERT_TRUE(message.has_value()) << message.error();
    if (message->contains("page_event") && (*message)["page_event"]["payload"]["task"]["status"] == "succeeded") {
      heard = (*message)["page_event"];
      break;
    }
  }
  ASSERT_FALSE(heard.is_null()) << "the main page heard no finished task";
  EXPECT_EQ(heard["name"], "help_me_do_task_upsert");
  EXPECT_EQ(heard["payload"]["task"], *reported);
  EXPECT_EQ(heard["payload"]["counters"], (Json{{"total", 1}, {"running", 0}, {"unread", 1}}));
  EXPECT_TRUE(voice_service.requests("POST", "/help-me-do").empty()) << "the agent page answered, not the service";

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  expect_nothing_private_in(outcome.output, {instruction, answer});
}

// A dictation corrected by hand and sent with the send shortcut teaches the dictionary the right term,
// which the next dictation then hears and writes.
TEST_F(DictationEndToEndTest, ACorrectionSentWithTheSendShortcutIsLearnedAndUsedByTheNextDictation) {
  FakeVoiceProxy voice_service;
  voice_service.script_asr_streams({FakeVoiceProxy::answering_final("我在用拆GPT写周报", "fake"),
                                    FakeVoiceProxy::answering_final("打开拆GPT", "fake")});
  voice_service.reply("POST", "/auto-dictionary/analyze",
                      {FakeReply::json(R"({"learn":true,"term":"ChatGPT","aliases":["拆GPT"],"confidence":0.9})")});
  auto talvoro = launch(voice_service);
  auto bridge = client();
  auto observer = client();
  ASSERT_TRUE(observer.request(Json{{"op", "observe"}}).has_value());
  ASSERT_TRUE(bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.tencent.xinWeChat"}, {"name", "微信"},
                                  {"field", ""}}));
  const std::string pasted = dictate(*talvoro, bridge, "com.tencent.xinWeChat");
  ASSERT_THAT(pasted, ::testing::HasSubstr("拆GPT"));

  // The user fixes the word (the last keystroke a Backspace the tap sees), then sends.
  std::string corrected = pasted;
  corrected.replace(corrected.find("拆GPT"), std::string("拆GPT").size(), "ChatGPT");
  ASSERT_TRUE(bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.tencent.xinWeChat"}, {"name", "微信"},
                                  {"field", corrected + "x"}}));
  for (const char* edge : {"down", "up"}) {
    ASSERT_TRUE(bridge.request(Json{{"op", "key"}, {"key_code", 51}, {"edge", edge}}));
  }
  ASSERT_TRUE(talvoro->wait_for_line("[runtime] received command: user.auto_dict_edit_mutation")) << talvoro->output();
  for (const char* state : {"pressed", "released"}) {
    ASSERT_TRUE(bridge.request(Json{{"op", "shortcut"}, {"shortcut", "ctrl+shift+enter"}, {"state", state}}));
  }
  const auto learned = next_emission(observer, [](const Json& emission) { return emission["name"] == "auto_dict_learned"; });
  ASSERT_TRUE(learned) << talvoro->output();
  EXPECT_EQ(*learned, (Json{{"entry_id", 1}, {"wrong_term", "拆GPT"}, {"correct_term", "ChatGPT"}}));
  const auto requests = voice_service.requests("POST", "/auto-dictionary/analyze");
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["original_inserted_text"], pasted);
  EXPECT_EQ(body["current_input_text"], corrected);
  EXPECT_EQ(body["trigger_reason"], "quillora_send_action");
  EXPECT_EQ(query_rows(data_dir() / "app.db", "SELECT term, aliases_json, source FROM dictionary_entries"),
            (std::vector<std::vector<std::string>>{{"ChatGPT", R"(["拆GPT"])", "auto"}}));

  ASSERT_TRUE(bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.tencent.xinWeChat"}, {"name", "微信"},
                                  {"field", ""}}));
  EXPECT_THAT(dictate(*talvoro, bridge, "com.tencent.xinWeChat"), ::testing::HasSubstr("打开ChatGPT"));
  ASSERT_TRUE(voice_service.wait_for_streams(2));
  EXPECT_THAT(voice_service.stream(1).text_frames().at(0), ::testing::HasSubstr("ChatGPT")) << "a hotword";

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  expect_nothing_private_in(outcome.output, {"写周报", corrected});
}

// A long dictation whose rewrite answers with a long-organize card: the card goes to the result card
// (and nothing is pasted), the text waits; inserting it from the card pastes it where the dictation
// was meant to go.
TEST_F(DictationEndToEndTest, ALongDictationsCardIsShownOnTheResultCardAndItsTextPastedFromThere) {
  const std::string recognised =
      "明天上午十点在三楼大会议室开项目周会，请产品组先讲需求变化，然后研发组同步进度和风险，测试组说明回归计划，"
      "最后大家一起确认下周的发布时间和值班安排，会后由小王整理纪要";
  const std::string body = "项目周会：明天上午十点，三楼大会议室。";
  FakeVoiceProxy voice_service;
  voice_service.script_asr_stream(FakeVoiceProxy::answering_final(recognised, "fake"));
  voice_service.reply(
      "POST", "/rewrite",
      {FakeReply::json(R"({"text":"  )" + body + R"(\n","provider":"fake-llm","prompt_version":"v2",)"
                       R"("output_kind":"card","result_card":{"card_kind":"long_organize","body":"周会安排",)"
                       R"("outline":["一、需求变化","二、进度和风险"]}})")});
  auto talvoro = launch(voice_service);
  auto bridge = client();
  const auto windows = bridge.request(Json{{"op", "windows"}});
  ASSERT_TRUE(windows.has_value()) << windows.error();
  const bool has_result_card_window =
      std::ranges::any_of(*windows, [](const Json& window) { return window["label"] == "result-card"; });
  ASSERT_TRUE(
      bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.apple.Notes"}, {"name", "Notes"}, {"field", ""}}));
  auto observer = client();
  ASSERT_TRUE(observer.request(Json{{"op", "observe"}}).has_value());

  tap_speak_key(bridge);
  ASSERT_TRUE(talvoro->wait_for_line("[runtime] audio capture started")) << talvoro->output();
  tap_speak_key(bridge);
  std::optional<Json> card;
  std::optional<Json> waiting;
  std::optional<Json> recent;
  bool archived = false;
  for (int i = 0; i < 300 && !(waiting && archived); ++i) {
    auto message = observer.next_message();
    ASSERT_TRUE(message.has_value()) << talvoro->output();
    if (!message->contains("emission")) {
      continue;
    }
    const Json& emission = (*message)["emission"];
    if (emission["name"] == "result_card_show") {
      card = emission;
    } else if (emission["name"] == "waiting_insert_changed") {
      waiting = emission;
    } else if (emission["name"] == "history_record_added") {
      archived = true;
    } else if (emission["name"] == "recent_text_result_added") {
      recent = emission;
    }
  }
  const auto rows = query_rows(data_dir() / "app.db", "SELECT trace_id, task_id, status FROM history_records");
  ASSERT_EQ(rows.size(), 1u) << talvoro->output();
  EXPECT_EQ(rows[0][2], "success");
  if (!has_result_card_window) {
    // A start-up that made no card window: the card's text is kept among the recent results as well.
    EXPECT_FALSE(card);
    EXPECT_TRUE(talvoro->wait_for_line("[runtime] result-card webview not found; result text was not broadcast"));
    ASSERT_TRUE(recent) << talvoro->output();
    EXPECT_EQ((*recent)["payload"]["result"]["trace_id"], rows[0][0]);
    EXPECT_EQ((*recent)["payload"]["result"]["text_chars"], 19);
  } else {
    ASSERT_TRUE(card) << talvoro->output();
    EXPECT_EQ((*card)["target"], "result-card");
    const Json expected{{"kind", "long_organize"},
                        {"trace_id", rows[0][0]},
                        {"text", body},
                        {"provider", "fake-llm"},
                        {"press_type", "long"},
                        {"task_id", rows[0][1]},
                        {"context_source", "long_organize"},
                        {"can_replace_selection", false},
                        {"result_card",
                         {{"card_kind", "long_organize"},
                          {"body", "周会安排"},
                          {"outline", {"一、需求变化", "二、进度和风险"}}}}};
    EXPECT_EQ((*card)["payload"].dump(), expected.dump());
  }
  ASSERT_TRUE(waiting);
  EXPECT_EQ((*waiting)["payload"],
            (Json{{"has_pending", true}, {"text_chars", 19}, {"display_surface", "result_card"}}));
  EXPECT_EQ(field_of(bridge, "com.apple.Notes"), "");
  EXPECT_EQ(traces_of(rows[0][0]).at(0)["result"], "long_organize_result_card");

  ASSERT_EQ(bridge.request(Json{{"op", "runtime_command"}, {"command", "user.resume_insert"}}).value(),
            "user.resume_insert");
  EXPECT_TRUE(eventually([&] { return field_of(bridge, "com.apple.Notes") == body; })) << talvoro->output();

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::HasSubstr("[runtime] ResumeInsert: trace=" + rows[0][0] + ", text_len=19"));
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("handler not built yet")));
  expect_nothing_private_in(outcome.output, {recognised, body});
}

// Two translations from the bridge's role capture: the first comes back translated and is pasted; the
// second comes back as the service's fallback, which is never pasted: the task fails with its notice
// and the recognised text waits for the user.
TEST_F(DictationEndToEndTest, ATranslationIsPastedOnlyWhenTheServiceReallyTranslated) {
  const std::string recognised = "我们明天上午见";
  FakeVoiceProxy voice_service;
  voice_service.script_asr_stream(FakeVoiceProxy::answering_final(recognised, "fake"));
  voice_service.reply("POST", "/rewrite",
                      {FakeReply::json(R"({"text":"See you tomorrow morning","provider":"fake-llm","prompt_version":"v1"})"),
                       FakeReply::json(R"({"text":"我们明天上午见","provider":"fake-llm","prompt_version":"v1",)"
                                       R"("fallback_kind":"timeout","error_code":"ERR_LLM_001"})")});
  auto talvoro = launch(voice_service);
  auto bridge = client();
  ASSERT_TRUE(
      bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.apple.Notes"}, {"name", "Notes"}, {"field", ""}}));
  auto observer = client();
  ASSERT_TRUE(observer.request(Json{{"op", "observe"}}).has_value());

  // One translation from start to its archive; the emissions it brought.
  const auto translate = [&] {
    std::vector<Json> emissions;
    EXPECT_TRUE(bridge.request(
        Json{{"op", "runtime_command"}, {"command", "user.role_capture_start"}, {"intent", "translate"}}));
    EXPECT_TRUE(talvoro->wait_for_line("[runtime] audio capture started")) << talvoro->output();
    EXPECT_TRUE(bridge.request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_stop"}}));
    for (int i = 0; i < 300; ++i) {
      auto message = observer.next_message();
      if (!message) {
        break;
      }
      if (message->contains("emission")) {
        emissions.push_back((*message)["emission"]);
        if (emissions.back()["name"] == "history_record_added") {
          break;
        }
      }
    }
    return emissions;
  };
  const auto named = [](const std::vector<Json>& emissions, std::string_view name) {
    std::vector<Json> found;
    for (const Json& emission : emissions) {
      if (emission["name"] == name) {
        found.push_back(emission["payload"]);
      }
    }
    return found;
  };

  const std::vector<Json> first = translate();
  EXPECT_TRUE(eventually([&] { return field_of(bridge, "com.apple.Notes") == "See you tomorrow morning"; }))
      << talvoro->output();
  EXPECT_TRUE(named(first, "error_notice").empty());

  const std::vector<Json> second = translate();
  EXPECT_THAT(named(second, "error_notice"),
              ::testing::ElementsAre(Json{
                  {"code", "ERR_LLM_001"},
                  {"message", "translation unavailable; original text kept for manual handling: timeout"}}));
  EXPECT_THAT(named(second, "waiting_insert_changed"),
              ::testing::ElementsAre(Json{{"has_pending", true}, {"text_chars", 7}, {"display_surface", "result_card"}}));
  EXPECT_EQ(field_of(bridge, "com.apple.Notes"), "See you tomorrow morning");
  // (The organizer may retry a fallback reply by its own rules.)
  ASSERT_GE(voice_service.requests("POST", "/rewrite").size(), 2u);
  const auto request = common::json::parse_strict(voice_service.requests("POST", "/rewrite")[0].body);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((*request)["task_type"], "translation");
  EXPECT_EQ((*request)["translation_source_language"], "zh");
  EXPECT_EQ((*request)["translation_target_language"], "en");

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  const auto rows = history();
  ASSERT_EQ(rows.size(), 2u) << outcome.output;
  EXPECT_EQ(rows[0][1], "success");
  EXPECT_EQ(rows[1][1], "failed");
  EXPECT_EQ(traces_of(rows[1][0]).at(0)["result"], "failed:ERR_LLM_001");
  expect_nothing_private_in(outcome.output, {recognised, "See you tomorrow morning"});
}

// What the user copied from another application, an image and rich text, is on the pasteboard again
// after the program pasted through it: a waiting text inserted from the result card, and a help-me-do
// answer; every item with every representation.
TEST_F(DictationEndToEndTest, AnImageAndRichTextCopiedComeBackAfterAResumedInsertAndAPastedAnswer) {
  const std::string recognised = "我们明天上午见";
  const std::string instruction = "帮我写一句生日祝福的话";
  const std::string answer = "祝你生日快乐！";
  FakeVoiceProxy voice_service;
  voice_service.script_asr_streams({FakeVoiceProxy::answering_final(recognised, "fake"),
                                    FakeVoiceProxy::answering_final(instruction, "fake")});
  // The translation comes back untranslated: its text waits for the user.
  voice_service.reply("POST", "/rewrite",
                      {FakeReply::json(R"({"text":")" + recognised + R"(","provider":"fake-llm","prompt_version":"v1",)"
                                       R"("fallback_kind":"timeout","error_code":"ERR_LLM_001"})")});
  voice_service.reply("POST", "/help-me-do",
                      {FakeReply::json(R"({"ok":true,"text":")" + answer + R"(","provider":"fake-agent","model":"m1"})")});
  auto talvoro = launch(voice_service);
  auto bridge = client();
  auto observer = client();
  ASSERT_TRUE(observer.request(Json{{"op", "observe"}}).has_value());
  auto main_page = client();
  const auto attached = main_page.request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();
  ASSERT_TRUE(main_page.request(Json{{"op", "invoke"},
                                     {"page", (*attached)["page"]},
                                     {"command", "update_preference"},
                                     {"args", {{"key", "agent_takeover_active"}, {"value", "false"}}}}));

  // Two items, as talvoro-ctl copies them from files: an image and rich text.
  const std::vector<std::pair<std::string, std::string>> image{
      {"public.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}, {"public.tiff", std::string("II*\0", 4)}};
  const std::vector<std::pair<std::string, std::string>> rich_text{{"public.rtf", "{\\rtf1 {\\b bold} plain}"},
                                                                   {"public.html", "<b>bold</b> plain"},
                                                                   {"public.utf8-plain-text", "bold plain"}};
  Json copied = Json::array();
  std::vector<std::string> copy_words{socket().string(), "copy"};
  for (const auto* item : {&image, &rich_text}) {
    if (!copied.empty()) {
      copy_words.emplace_back("+");
    }
    copied.push_back(Json::array());
    for (const auto& [type, bytes] : *item) {
      const auto file = home_.path() / ("copied-" + std::to_string(copy_words.size()));
      std::ofstream(file, std::ios::binary) << bytes;
      copy_words.push_back(type + "=" + file.string());
      copied.back().push_back(representation(type, bytes));
    }
  }
  const Json copied_answer{{"text", "bold plain"}, {"items", copied}};
  const std::string restored = "[injector] 剪贴板已恢复";
  // The copied items are on the pasteboard again once the program's paste has put them back.
  const auto expect_copy_back = [&](std::size_t restores) {
    EXPECT_TRUE(eventually([&] { return count_lines(talvoro->output(), restored) == restores; })) << talvoro->output();
    EXPECT_EQ(bridge.request(Json{{"op", "pasteboard"}}).value(), copied_answer);
  };

  ASSERT_TRUE(
      bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.apple.Notes"}, {"name", "Notes"}, {"field", ""}}));
  const auto ctl_copy =
      run_program(kExecutable.parent_path() / "talvoro-ctl", {}, std::nullopt, std::nullopt, copy_words);
  ASSERT_EQ(ctl_copy.exit_code, 0) << ctl_copy.output;
  EXPECT_EQ(ctl_copy.output, common::json::dump(copied_answer) + "\n");
  ASSERT_TRUE(
      bridge.request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_start"}, {"intent", "translate"}}));
  ASSERT_TRUE(talvoro->wait_for_line("[runtime] audio capture started")) << talvoro->output();
  ASSERT_TRUE(bridge.request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_stop"}}));
  ASSERT_TRUE(next_emission(observer, [](const Json& emission) { return emission["name"] == "history_record_added"; }))
      << talvoro->output();
  EXPECT_EQ(field_of(bridge, "com.apple.Notes"), "");
  ASSERT_TRUE(bridge.request(Json{{"op", "runtime_command"}, {"command", "user.resume_insert"}}));
  EXPECT_TRUE(eventually([&] { return field_of(bridge, "com.apple.Notes") == recognised; })) << talvoro->output();
  expect_copy_back(1);
  // The resumed task ends, with its history row, before the ask keys start the next one: pressed while it
  // still runs, they only get the busy hint.
  ASSERT_TRUE(next_emission(observer, [](const Json& emission) { return emission["name"] == "history_record_added"; }))
      << talvoro->output();

  ASSERT_TRUE(bridge.request(Json{{"op", "pasteboard"}, {"items", copied}}));
  ask_into_empty_notes(*talvoro, bridge);
  EXPECT_TRUE(eventually([&] { return field_of(bridge, "com.apple.Notes") == answer; })) << talvoro->output();
  expect_copy_back(2);

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  expect_nothing_private_in(outcome.output, {recognised, instruction, answer, "bold plain"});
}

// A sound library that cannot be loaded is named where a missing microphone would be reported: in the
// capture's failure, which goes to the error log, and in the device info.
TEST_F(TalvoroBridgeTest, ASoundLibraryThatCannotBeLoadedIsNamedNotTakenForAMissingMicrophone) {
  const auto libraries = home_.path() / "lib";
  const auto library = libraries / "libportaudio.so.2";
  expect_unloadable_sound_library_named(libraries, library.string());
}

// A reason whose whole text would pass the error log's bound: the error log cuts the path to the file's
// name, and still names the library and the loader's reason.
TEST_F(TalvoroBridgeTest, ASoundLibraryInADeepFolderIsNamedInTheErrorLogWithItsPathCut) {
  const auto libraries = home_.path() / "lib" / std::string(166, 'l');
  ASSERT_GE(libraries.string().size(), 166u);
  expect_unloadable_sound_library_named(libraries, "…/libportaudio.so.2");
}

// The desktop operations refuse what they cannot do, and change nothing then.
TEST_F(TalvoroBridgeTest, TheDesktopOperationsActOnTheModelAndRefuseBadRequests) {
  auto talvoro = launch_with_bridge(true);
  auto bridge = client();
  EXPECT_FALSE(bridge.request(Json{{"op", "read_field"}, {"bundle_id", "com.example.none"}}).has_value());
  EXPECT_FALSE(bridge.request(Json{{"op", "key"}, {"key_code", 61}, {"edge", "sideways"}}).has_value());
  EXPECT_FALSE(bridge.request(Json{{"op", "key"}, {"key_code", 70000}, {"edge", "down"}}).has_value());
  EXPECT_FALSE(bridge.request(Json{{"op", "focus_app"}, {"name", "Notes"}}).has_value());
  const auto focused =
      bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.apple.Notes"}, {"name", "Notes"}, {"field", "草稿"}});
  ASSERT_TRUE(focused.has_value()) << focused.error();
  EXPECT_EQ(bridge.request(Json{{"op", "read_field"}, {"bundle_id", "com.apple.Notes"}}).value(),
            (Json{{"value", "草稿"}, {"caret", 2}}));
  EXPECT_EQ(bridge.request(Json{{"op", "focus_app"}, {"bundle_id", "com.apple.Notes"}, {"name", "Notes"}}).value(),
            *focused)
      << "a running application is brought back, not launched again";
  EXPECT_EQ(bridge.request(Json{{"op", "pasteboard"}}).value(), (Json{{"text", nullptr}, {"items", Json::array()}}));
  EXPECT_EQ(bridge.request(Json{{"op", "pasteboard"}, {"set", "x"}}).value(), plain_text_pasteboard("x"));
  // Typed items: the plain text is the first item's that has one; a malformed copy changes nothing.
  const Json items = Json::array({Json::array({representation("public.png", std::string("\x89PNG\0", 5))}),
                                  Json::array({representation("public.rtf", "{\\rtf1 b}"),
                                               representation("public.utf8-plain-text", "b")}),
                                  Json::array({representation("public.utf8-plain-text", "c")})});
  EXPECT_EQ(bridge.request(Json{{"op", "pasteboard"}, {"items", items}}).value(),
            (Json{{"text", "b"}, {"items", items}}));
  struct Refused {
    const char* label;
    Json items;
  };
  const std::vector<Refused> refused{
      {"not a list", Json("x")},
      {"an empty item", Json::array({Json::array()})},
      {"an item not a list", Json::array({representation("public.rtf", "x")})},
      {"no type", Json::array({Json::array({Json{{"base64", "eA=="}}})})},
      {"an empty type", Json::array({Json::array({Json{{"type", ""}, {"base64", "eA=="}}})})},
      {"not base64", Json::array({Json::array({Json{{"type", "public.rtf"}, {"base64", "e!=="}}})})},
  };
  for (const Refused& bad : refused) {
    EXPECT_FALSE(bridge.request(Json{{"op", "pasteboard"}, {"items", bad.items}}).has_value()) << bad.label;
  }
  EXPECT_FALSE(bridge.request(Json{{"op", "pasteboard"}, {"set", "y"}, {"items", items}}).has_value());
  EXPECT_EQ(bridge.request(Json{{"op", "pasteboard"}}).value(), (Json{{"text", "b"}, {"items", items}}));
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

// As `printf … | nc -U -q0` does: many requests in one write, then a full close. Every one of them
// runs, however far the bridge had come when the client went.
TEST_F(TalvoroBridgeTest, EveryRequestAClientWroteBeforeItClosedRuns) {
  auto talvoro = launch_with_bridge(true);
  constexpr int kSets = 2000;
  std::string requests;
  for (int i = 1; i <= kSets; ++i) {
    requests += common::json::dump(Json{{"op", "pasteboard"}, {"set", std::to_string(i)}, {"id", i}}) + "\n";
  }
  {
    const RawUnixClient closing(socket());
    ASSERT_TRUE(closing.send(requests));
  }
  auto bridge = client();
  Json text;
  EXPECT_TRUE(eventually([&] {
    text = bridge.request(Json{{"op", "pasteboard"}}).value()["text"];
    return text == std::to_string(kSets);
  })) << "the last set that ran: " << text;
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

// `talvoro-ctl copy` takes a file of a few megabytes, and a pipe; a file it cannot open or read, or one
// longer than a copy may carry, is refused with the reason and a failing status before anything is
// sent, as is a copy too long for the bridge's request line by the bridge, and the pasteboard keeps
// what it held.
TEST_F(TalvoroBridgeTest, TalvoroCtlCopiesAFewMegabytesAndSaysWhyItCopiesNothingElse) {
  auto talvoro = launch_with_bridge(true);
  auto bridge = client();
  const auto ctl_program = kExecutable.parent_path() / "talvoro-ctl";
  const auto ctl = [&](const std::string& copied) {
    return run_program(ctl_program, {}, std::nullopt, std::nullopt, {socket().string(), "copy", "public.png=" + copied});
  };
  // The copy of `items` as shell words, as a person types them: a pipe as <(command).
  const auto ctl_copy = [&](const std::string& items) {
    return run_program("/bin/bash", {}, std::nullopt, std::nullopt,
                       {"-c", "exec \"$0\" \"$1\" copy " + items, ctl_program.string(), socket().string()});
  };
  const auto quoted = [](const std::string& path) { return "'" + path + "'"; };
  const auto file_of = [&](std::string_view name, std::size_t bytes) {
    const auto file = home_.path() / name;
    std::string content(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) {
      content[i] = static_cast<char>(i * 7919 % 251);
    }
    std::ofstream(file, std::ios::binary) << content;
    return std::pair{file.string(), content};
  };

  const auto folder = home_.path() / "a folder.png";
  std::filesystem::create_directory(folder);
  const auto [image, image_bytes] = file_of("image.png", std::size_t{2} << 20);
  const auto copied = ctl(image);
  ASSERT_EQ(copied.exit_code, 0) << copied.output.substr(0, 300);
  const Json pasteboard{{"text", nullptr}, {"items", Json::array({Json::array({representation("public.png", image_bytes)})})}};
  EXPECT_TRUE(copied.output == common::json::dump(pasteboard) + "\n") << copied.output.substr(0, 300);

  // The files of a copy hold less than 6 MiB in all: the most is one byte less.
  const std::size_t most = framework::BridgeLimits{}.line_bytes / 4 * 3 - 1;
  const std::string all_it_may = file_of("all it may.png", most).first;
  const std::string a_byte_more = file_of("a byte more.png", most + 1).first;
  const std::string longer = ": longer than a copy may carry (6 MiB)\n";
  // Two items that each hold less than the limit, but more in all.
  const std::string first_item = file_of("first item.png", std::size_t{4} << 20).first;
  const std::string second_item = file_of("second item.png", std::size_t{4} << 20).first;
  const std::string piped = "a short text";
  const struct {
    std::string_view label;
    std::string items;
    int exit_code;
    std::string output;
  } cases[] = {
      {"a pipe", "public.utf8-plain-text=<(printf %s '" + piped + "')", 0,
       common::json::dump(plain_text_pasteboard(piped)) + "\n"},
      {"missing", "public.png=" + quoted((home_.path() / "missing.png").string()), 2,
       "talvoro-ctl: cannot open " + (home_.path() / "missing.png").string() + "\n"},
      {"a folder", "public.png=" + quoted(folder.string()), 2,
       "talvoro-ctl: cannot read " + folder.string() + ": Is a directory\n"},
      // Within what a copy may carry, but its Base64 leaves no room in the line for the rest.
      {"all a copy may carry", "public.png=" + quoted(all_it_may), 1,
       "talvoro-ctl: a request line is at most 8 MiB; this one is longer\n"},
      {"a byte more", "public.png=" + quoted(a_byte_more), 2, "talvoro-ctl: cannot read " + a_byte_more + longer},
      {"a byte more with the file before", "public.utf8-plain-text=<(printf x) public.png=" + quoted(all_it_may), 2,
       "talvoro-ctl: cannot read " + all_it_may + longer},
      {"a device without end", "public.utf8-plain-text=/dev/zero", 2, "talvoro-ctl: cannot read /dev/zero" + longer},
      {"two items more in all", "public.png=" + quoted(first_item) + " + public.png=" + quoted(second_item), 2,
       "talvoro-ctl: cannot read " + second_item + longer},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.label);
    const auto outcome = ctl_copy(each.items);
    EXPECT_EQ(outcome.exit_code, each.exit_code);
    EXPECT_EQ(outcome.output, each.output);
  }
  // The usage names the limit, the whole program's and the copy's.
  const auto usage = run_program(ctl_program, {}, std::nullopt, std::nullopt, {});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.output,
            "usage: talvoro-ctl <socket> [--watch] '<request>'... (a request line is at most 8 MiB; talvoro-ctl --help "
            "lists the requests)\n");
  const auto copy_usage = run_program(ctl_program, {}, std::nullopt, std::nullopt, {socket().string(), "copy"});
  EXPECT_EQ(copy_usage.exit_code, 2);
  EXPECT_EQ(copy_usage.output,
            "talvoro-ctl: usage: copy <type>=<file>... [+ <type>=<file>...]... (the files go in Base64 in one request "
            "line of at most 8 MiB: less than 6 MiB in all)\n");
  EXPECT_TRUE(talvoro->wait_for_line("[bridge] ⚠ 请求行超过 8388608 字节，连接已关闭")) << talvoro->output();
  EXPECT_TRUE(bridge.request(Json{{"op", "pasteboard"}}).value() == plain_text_pasteboard(piped))
      << "a refused copy changed the pasteboard";
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

// A bridge that leaves a copy's line unread (its room for long lines taken by other clients) holds
// talvoro-ctl no longer than the wait for the copy's answer: it then ends with its "timed out" error.
TEST_F(TalvoroBridgeTest, TalvoroCtlGivesUpACopyTheBridgeLeavesUnreadWithinItsWait) {
  const testing::RawUnixListener unread(socket());
  const auto file = home_.path() / "image.png";
  const std::string bytes(std::size_t{2} << 20, 'i');
  std::ofstream(file, std::ios::binary) << bytes;
  // The request line talvoro-ctl makes of it, the wait that line has, and a margin for starting and
  // ending under a sanitizer.
  const Json copy{{"op", "pasteboard"},
                  {"items", Json::array({Json::array({representation("public.png", bytes)})})},
                  {"id", 1}};
  const auto bound = framework::answer_wait(common::json::dump(copy).size()) + std::chrono::seconds(30);
  RunningProgram ctl(kExecutable.parent_path() / "talvoro-ctl", {socket().string(), "copy", "public.png=" + file.string()},
                     {});
  const auto outcome = ctl.wait_within(bound);
  EXPECT_FALSE(outcome.timed_out) << "talvoro-ctl waited past its bound";
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.output, "talvoro-ctl: write: timed out\n");
}

// A stopped program (Ctrl-Z, kill -STOP) takes no connection and answers nothing. Twenty talvoro-ctl
// requests at once are more than its socket's queue of connections holds (the bridge's backlog and one
// more): each ends within its wait, which counts its connect, those that found the queue full with
// "connect …: timed out", the others with "timed out". Their connections stay in the queue, so one more
// request finds it full, and ends as those did; once the program runs again it answers.
TEST_F(TalvoroBridgeTest, TalvoroCtlGivesUpOnAStoppedProgramWithinItsWait) {
  auto talvoro = launch_with_bridge(true);
  int status = 0;
  ASSERT_EQ(::kill(talvoro->pid(), SIGSTOP), 0);
  ASSERT_EQ(::waitpid(talvoro->pid(), &status, WUNTRACED), talvoro->pid());
  ASSERT_TRUE(WIFSTOPPED(status));

  const auto ctl_program = kExecutable.parent_path() / "talvoro-ctl";
  const std::string ping = R"({"op":"ping"})";
  const std::string connect_timed_out = "talvoro-ctl: connect " + socket().string() + ": timed out\n";
  const std::string timed_out = "talvoro-ctl: timed out\n";
  // The wait of the ping's line, and a margin for starting and ending twenty programs at once under a
  // sanitizer on a loaded machine.
  const auto bound =
      framework::answer_wait(common::json::dump(Json{{"op", "ping"}, {"id", 1}}).size()) + std::chrono::seconds(20);
  const auto ping_at_once = [&](std::size_t count) {
    std::vector<std::unique_ptr<RunningProgram>> pings;
    for (std::size_t i = 0; i < count; ++i) {
      pings.push_back(
          std::make_unique<RunningProgram>(ctl_program, std::vector<std::string>{socket().string(), ping},
                                           std::vector<std::string>{}));
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<ProcessOutcome> outcomes;
    for (auto& each : pings) {
      outcomes.push_back(
          each->wait_within(std::chrono::ceil<std::chrono::milliseconds>(started + bound - std::chrono::steady_clock::now())));
    }
    return outcomes;
  };

  std::size_t waited_in_connect = 0;
  const auto outcomes = ping_at_once(20);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_FALSE(outcomes[i].timed_out) << "talvoro-ctl waited past its bound";
    EXPECT_EQ(outcomes[i].exit_code, 1);
    EXPECT_THAT(outcomes[i].output, ::testing::AnyOf(connect_timed_out, timed_out));
    waited_in_connect += outcomes[i].output == connect_timed_out ? 1 : 0;
  }
  EXPECT_GT(waited_in_connect, 0u) << "the queue was full for some requests";
  const auto one_more = ping_at_once(1).front();
  EXPECT_FALSE(one_more.timed_out) << "talvoro-ctl waited past its bound";
  EXPECT_EQ(one_more.exit_code, 1);
  EXPECT_EQ(one_more.output, connect_timed_out);

  talvoro->send_signal(SIGCONT);
  const auto answered = run_program(ctl_program, {}, std::nullopt, std::nullopt, {socket().string(), ping});
  EXPECT_EQ(answered.exit_code, 0);
  EXPECT_EQ(answered.output, "\"pong\"\n");
  const auto stopped = talvoro->stop(SIGTERM);
  EXPECT_EQ(stopped.exit_code, 0) << "ended by signal " << stopped.end_signal << "\n" << stopped.output;
}

// A peer of talvoro-ctl that sends the notification `notification(i)` for i = 0, 1, … without pause
// while talvoro-ctl waits: after each request line it reads, `per_answer` of them and then the answer
// (talvoro-ctl's ids count from 1), until it has answered `answers` requests, then it ends the
// connection; without `per_answer`, no answer at all, until talvoro-ctl goes.
RawUnixListener::Serve flooding_peer(std::function<std::string(std::size_t)> notification,
                                     std::optional<std::size_t> per_answer, std::size_t answers = 1) {
  return [notification = std::move(notification), per_answer, answers](framework::UnixStream& stream) {
    std::size_t next = 0;
    for (std::size_t id = 1; id <= answers; ++id) {
      const auto request = stream.read_line(framework::LineDeadline{.whole = std::chrono::seconds(30)});
      if (!request || !*request) {
        return;
      }
      for (std::size_t i = 0; !per_answer || i < *per_answer; ++i) {
        if (!stream.write_line(notification(next++))) {
          return;
        }
      }
      (void)stream.write_line(R"({"id":)" + std::to_string(id) + R"(,"ok":"pong"})");
    }
    stream.shutdown();
  };
}

// What talvoro-ctl says of the notifications it dropped while it waited for an answer.
std::string dropped_line(std::size_t dropped) {
  return "talvoro-ctl: dropped " + std::to_string(dropped) +
         " notifications that came while waiting for an answer, past the 4 MiB it keeps\n";
}

// A flood's notifications, by the bytes of each one's line with its newline, and what as many of them
// as fit leave of the bytes talvoro-ctl keeps when the answer comes after them.
struct NotificationFlood {
  std::string label;
  std::size_t line_bytes;
  std::size_t room_left;
  friend void PrintTo(const NotificationFlood& flood, std::ostream* out) { *out << flood.label; }
};

class TalvoroCtlFloodTest : public TalvoroBridgeTest, public ::testing::WithParamInterface<NotificationFlood> {};

// Notifications that come without pause while talvoro-ctl waits for its answers: it keeps the first of
// them up to what the bridge holds behind for a client, drops the others and says how many, and prints
// the answers, then with --watch those it kept, in order. The answer is never one of those dropped, also
// when the kept bytes are full before it comes.
TEST_P(TalvoroCtlFloodTest, TalvoroCtlKeepsTheAnswerAndWhatFitsOfANotificationFlood) {
  // Numbered, all of a size; as talvoro-ctl prints them, and as sent: padded with white space, which
  // takes little time to parse.
  const auto printed = [](std::size_t i) {
    std::string seq = std::to_string(i);
    seq.insert(0, 6 - seq.size(), '0');
    return common::json::dump(Json{{"emission", {{"name", "tick"}, {"payload", {{"seq", seq}}}}}});
  };
  const std::size_t padding = GetParam().line_bytes - 1 - printed(0).size();
  const auto notification = [&](std::size_t i) { return printed(i) + std::string(padding, ' '); };
  // As many as it keeps and a few more, spread over four pings, so that each ping's share comes well
  // within its wait under a sanitizer on a loaded machine; the last one's fills what it keeps.
  constexpr std::size_t kPings = 4;
  const std::size_t kept = framework::kept_message_bytes() / (notification(0).size() + 1);
  ASSERT_EQ(framework::kept_message_bytes() - kept * GetParam().line_bytes, GetParam().room_left);
  const std::size_t per_ping = (kept + 10) / kPings + 1;
  const std::size_t sent = per_ping * kPings;
  const RawUnixListener peer(socket(), flooding_peer(notification, per_ping, kPings));
  const std::string ping = R"({"op":"ping"})";
  const auto ctl_program = kExecutable.parent_path() / "talvoro-ctl";
  RunningProgram ctl(ctl_program, {socket().string(), "--watch", ping, ping, ping, ping}, {});
  // The pings' waits, which the flood must not stretch, and a margin for a sanitizer on a loaded machine.
  const auto outcome = ctl.wait_within(kPings * framework::answer_wait(0) + std::chrono::seconds(20));
  EXPECT_FALSE(outcome.timed_out) << "talvoro-ctl waited past its bound";
  EXPECT_EQ(outcome.exit_code, 0);
  std::string expected;
  for (std::size_t i = 1; i < kPings; ++i) {
    expected += "\"pong\"\n";
  }
  expected += dropped_line(sent - kept) + "\"pong\"\n";
  for (std::size_t i = 0; i < kept; ++i) {
    expected += printed(i) + "\n";
  }
  EXPECT_TRUE(outcome.output == expected) << outcome.output.size() << " bytes against " << expected.size()
                                          << " expected, beginning: " << outcome.output.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(KeptBytes, TalvoroCtlFloodTest,
                         ::testing::Values(NotificationFlood{"RoomForTheAnswer", 10'056, 952},
                                           NotificationFlood{"FullBeforeTheAnswer", 8'192, 0}),
                         [](const auto& info) { return info.param.label; });

// Small notifications without pause and no answer: the request ends at its wait, and talvoro-ctl's
// memory stays far below what came meanwhile (hundreds of megabytes here, gigabytes in a release build).
TEST_F(TalvoroBridgeTest, TalvoroCtlStaysWithinItsMemoryUnderNotificationsThatNeverEnd) {
  constexpr long kPeakKib = 40 * 1024;  // what it keeps, the program itself, and room
  const RawUnixListener peer(socket(), flooding_peer([](std::size_t) { return R"({"emission":{"name":"tick"}})"; }, {}));
  const auto ctl_program = kExecutable.parent_path() / "talvoro-ctl";
  RunningProgram ctl(ctl_program, {socket().string(), "--watch", R"({"op":"ping"})"}, {});
  const auto until = std::chrono::steady_clock::now() + framework::answer_wait(0) + std::chrono::seconds(20);
  long peak_kib = 0;
  // Its peak so far, as long as it runs (a process that ended has none).
  for (long seen = 0; (seen = process_status_field(std::to_string(ctl.pid()), "VmHWM")) > 0 &&
                      std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    peak_kib = std::max(peak_kib, seen);
  }
  const auto outcome = ctl.wait_within(std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
  EXPECT_FALSE(outcome.timed_out) << "talvoro-ctl waited past its bound";
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_THAT(outcome.output, ::testing::MatchesRegex("(talvoro-ctl: dropped [0-9]+ notifications that came while "
                                                      "waiting for an answer, past the 4 MiB it keeps\n)?"
                                                      "talvoro-ctl: timed out\n"));
  // A sanitizer's allocator keeps freed memory on purpose, and its shadow memory grows with what is kept.
  if (!kSanitizedBuild) {
    EXPECT_LT(peak_kib, kPeakKib);
  }
}

// A line that is no JSON among the notifications of a watch fails it as it fails an answer: talvoro-ctl
// prints what came before it, then its error, and ends with 1; what comes after it is not printed.
TEST_F(TalvoroBridgeTest, TalvoroCtlWatchFailsOnALineThatIsNoJson) {
  const std::string first = R"({"emission":{"name":"tick","payload":1}})";
  const std::string no_json = "[bridge] not a message";
  const std::string third = R"({"emission":{"name":"tick","payload":3}})";
  // Answers the first request, then sends the three lines and ends the connection.
  const RawUnixListener peer(socket(), [&](framework::UnixStream& stream) {
    const auto request = stream.read_line(framework::LineDeadline{.whole = std::chrono::seconds(30)});
    if (!request || !*request) {
      return;
    }
    for (const std::string& line : {std::string(R"({"id":1,"ok":"pong"})"), first, no_json, third}) {
      if (!stream.write_line(line)) {
        return;
      }
    }
    stream.shutdown();
  });
  RunningProgram ctl(kExecutable.parent_path() / "talvoro-ctl", {socket().string(), "--watch", R"({"op":"ping"})"}, {});
  const auto outcome = ctl.wait_within(framework::answer_wait(0) + std::chrono::seconds(20));
  EXPECT_FALSE(outcome.timed_out) << "talvoro-ctl waited past its bound";
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.output, "\"pong\"\n" + common::json::dump(common::json::parse_strict(first).value()) +
                                "\ntalvoro-ctl: " + common::json::parse_strict(no_json).error() + "\n");
}

// `talvoro-ctl --help` (or -h) prints every form of a call and of a request, and the line limit, to
// standard output and succeeds; a wrong call writes nothing there and fails.
TEST_F(TalvoroBridgeTest, TalvoroCtlHelpPrintsTheWholeUsage) {
  const auto ctl = kExecutable.parent_path() / "talvoro-ctl";
  const auto standard_output_of = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" 2>/dev/null", ctl.string()});
    return run_program("/bin/sh", {}, std::nullopt, std::nullopt, arguments);
  };
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const auto outcome = standard_output_of({help});
    EXPECT_EQ(outcome.exit_code, 0);
    for (const char* shown : {"usage: talvoro-ctl <socket> [--watch] '<request>'...\n", "--help",
                              "'{\"op\":\"attach\",\"window\":\"main\"}'", "key down|up <key_code>",
                              "modifier <key_code> <flags>", "focus <bundle_id> <name> [<text>]", "read-field <bundle_id>",
                              "pasteboard [<text>]", "copy <type>=<file>... [+ <type>=<file>...]...",
                              "A request line is at most 8 MiB.", "less than 6 MiB in all",
                              "the first request's connect counting within it", "it keeps 4 MiB"}) {
      EXPECT_THAT(outcome.output, ::testing::HasSubstr(shown));
    }
  }
  const struct {
    std::string_view label;
    std::vector<std::string> arguments;
  } wrong[] = {{"nothing", {}}, {"a socket only", {socket().string()}}};
  for (const auto& each : wrong) {
    SCOPED_TRACE(each.label);
    const auto outcome = standard_output_of(each.arguments);
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.output, "");
  }
}

// A stop signal while a recording streams to the voice service (its WebSocket session open, audio going
// out) ends the process with status 0 within the shutdown's bound: the stop limits of the loop and the
// poll and the drain of the queued writes, with room to spare.
TEST_F(TalvoroBridgeTest, AStopSignalDuringAStreamedRecordingEndsTheProcessWithZero) {
  constexpr auto kShutdownBound = std::chrono::seconds(10);
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    FakeVoiceProxy voice_service;
    voice_service.script_asr_stream(
        {asr_step::ReadFrame{}, asr_step::SendText{FakeVoiceProxy::ready()}, asr_step::ReadUntilClosed{}});
    std::vector<std::string> env = environment(true);
    env.insert(env.end(), {"TALVORO_REPLAY_INPUT=generated:speech", "PROXY_URL=" + voice_service.base_url()});
    RunningProgram talvoro(kExecutable, {"--bridge", socket().string()}, env);
    ASSERT_TRUE(talvoro.wait_for_line(std::string(kSetupDone))) << talvoro.output();
    auto bridge = client();

    ASSERT_TRUE(
        bridge.request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_start"}, {"intent", "speak"}})
            .has_value());
    ASSERT_TRUE(talvoro.wait_for_line("[runtime] audio capture started")) << talvoro.output();
    // The start message and some audio have reached the service: the session streams.
    ASSERT_TRUE(voice_service.wait_for_frames(0, 3)) << talvoro.output();

    const auto outcome = talvoro.stop_within(signal, kShutdownBound);
    EXPECT_FALSE(outcome.timed_out) << "still running " << kShutdownBound.count() << " s after the signal\n"
                                    << outcome.output;
    EXPECT_EQ(outcome.exit_code, 0) << "ended by signal " << outcome.end_signal << "\n" << outcome.output;
    EXPECT_THAT(outcome.output, ::testing::HasSubstr("[runtime] command loop stopped"));
  }
}

// The tray's menu as the user meets it: "设置" brings the hidden main window back with its section, and
// "退出 TALVORO" ends the program with status 0 within the quit's bound, its database closed cleanly.
TEST_F(TalvoroBridgeTest, TheTrayOpensSettingsAndItsQuitEndsTheProgramWithZeroAndNoWal) {
  constexpr auto kQuitBound = std::chrono::milliseconds(3500);  // the watchdog's 3 s and a margin
  auto talvoro = launch_with_bridge();
  auto bridge = client();
  const auto trays = bridge.request(Json{{"op", "trays"}});
  ASSERT_TRUE(trays.has_value()) << trays.error();
  ASSERT_EQ(trays->size(), 1u);
  EXPECT_EQ((*trays)[0]["id"], "main-tray");
  ASSERT_TRUE(bridge.request(Json{{"op", "observe"}}).has_value());
  ASSERT_TRUE(bridge.request(Json{{"op", "tray_menu"}, {"item", "settings"}}).has_value());
  EXPECT_EQ(expect_message_with(bridge, "emission"),
            (Json{{"name", "tray_open_settings_section"}, {"target", nullptr}, {"payload", "settings"}}));
  const Json listed = bridge.request(Json{{"op", "windows"}}).value();
  ASSERT_EQ(listed[2]["label"], "main");
  EXPECT_EQ(listed[2]["visible"], true);
  const auto data = home_.path() / ".local" / "share" / "dictavo";
  ASSERT_TRUE(std::filesystem::exists(data / "app.db-wal")) << "the running program keeps its log open";

  ASSERT_TRUE(bridge.request(Json{{"op", "tray_menu"}, {"item", "quit"}}).has_value());
  const auto outcome = talvoro->wait_within(kQuitBound);
  EXPECT_FALSE(outcome.timed_out) << outcome.output;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::HasSubstr("[tray] 收到 quit 菜单事件，启动有界退出流程"));
  EXPECT_TRUE(std::filesystem::exists(data / "app.db")) << outcome.output;
  EXPECT_FALSE(std::filesystem::exists(data / "app.db-wal")) << outcome.output;
}

// The login item switched on and off from the main page: our autostart entry under the user's
// configuration folder starts this executable with the login-item marker; the user's own switch-off in
// the desktop's settings is respected and explained.
TEST_F(TalvoroBridgeTest, TheMainPageSwitchesTheLoginItemOnAndOff) {
  auto talvoro = launch_with_bridge();
  auto bridge = client();
  const Json page = bridge.request(Json{{"op", "attach"}, {"window", "main"}}).value()["page"];
  const auto invoke = [&](const std::string& command, Json args = Json::object()) {
    return bridge.request(Json{{"op", "invoke"}, {"page", page}, {"command", command}, {"args", std::move(args)}});
  };
  using Reply = std::expected<Json, std::string>;
  const auto entry = home_.path() / ".config" / "autostart" / "com.quenmarlow.cn.desktop";

  EXPECT_EQ(invoke("get_autostart_enabled"), Reply(false));
  EXPECT_EQ(invoke("set_autostart_enabled", {{"enabled", true}}), Reply(nullptr));
  EXPECT_EQ(invoke("set_autostart_enabled", {{"enabled", true}}), Reply(nullptr));
  EXPECT_EQ(invoke("get_autostart_enabled"), Reply(true));
  std::ifstream written(entry);
  const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, ::testing::HasSubstr("\nExec=\"" + std::filesystem::canonical(kExecutable).string() +
                                         "\" --launched-at-login\n"));

  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(invoke("get_autostart_enabled"), Reply(false));
  EXPECT_EQ(invoke("set_autostart_enabled", {{"enabled", true}}),
            Reply(std::unexpected("SMAppService register 失败（status=RequiresApproval, domain=posix, code=1）"
                                  "；登录项已被用户在 系统设置>通用>登录项 停用，需在系统设置中重新允许")));
  EXPECT_EQ(invoke("set_autostart_enabled", {{"enabled", false}}), Reply(nullptr));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(invoke("get_autostart_enabled"), Reply(false));

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(count_lines(outcome.output, "[autostart] 已开启（SMAppService 登录项，系统设置可见可控）"), 1u);
  EXPECT_EQ(count_lines(outcome.output, "[autostart] 已关闭（SMAppService 已注销）"), 1u);
}

// The desktop's permission answers, read and set through the bridge; a bad request changes nothing.
TEST_F(TalvoroBridgeTest, ThePermissionsOperationReadsAndSetsTheDesktopsAnswers) {
  auto talvoro = launch_with_bridge(true);
  auto bridge = client();
  EXPECT_EQ(bridge.request(Json{{"op", "permissions"}}).value(),
            (Json{{"accessibility", true}, {"input_monitoring", "granted"}}));
  EXPECT_EQ(bridge.request(Json{{"op", "permissions"}, {"accessibility", false}, {"input_monitoring", "denied"}})
                .value(),
            (Json{{"accessibility", false}, {"input_monitoring", "denied"}}));
  const std::pair<std::string_view, Json> refused[] = {
      {"accessibility", "yes"}, {"input_monitoring", "maybe"}, {"input_monitoring", true}};
  for (const auto& [field, value] : refused) {
    Json request{{"op", "permissions"}, {"accessibility", true}};
    request[std::string(field)] = value;
    EXPECT_FALSE(bridge.request(request).has_value()) << request.dump();
  }
  EXPECT_EQ(bridge.request(Json{{"op", "permissions"}}).value(),
            (Json{{"accessibility", false}, {"input_monitoring", "denied"}}));
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

TEST_F(TalvoroBridgeTest, TheRuntimeCommandOperationTakesOnlyTriggerAndResultCardCommands) {
  auto talvoro = launch_with_bridge(true);
  auto bridge = client();
  EXPECT_FALSE(bridge.request(Json{{"op", "runtime_command"}, {"command", "worker.asr_final"}}).has_value());
  EXPECT_FALSE(bridge.request(Json{{"op", "runtime_command"}}).has_value());
  EXPECT_EQ(bridge.request(Json{{"op", "runtime_command"}, {"command", "user.replace_selection"}, {"task_id", " "}})
                .error(),
            "task_id is required");
  EXPECT_EQ(bridge.request(Json{{"op", "runtime_command"}, {"command", "internal.result_card_ready"}}).value(),
            "internal.result_card_ready");
  ASSERT_TRUE(talvoro->wait_for_line("[runtime] result-card ready but no pending result-card payload is available"))
      << talvoro->output();
  EXPECT_FALSE(bridge
                   .request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_start"}, {"intent", "sing"}})
                   .has_value());
  EXPECT_EQ(bridge.request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_busy_hint"}}).value(),
            "user.role_capture_busy_hint");
  ASSERT_TRUE(talvoro->wait_for_line("[runtime] busy-window key press → ERR_BUSY_001 lite toast")) << talvoro->output();
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

// A page attached to "main" of the running program, calling commands through the bridge.
class MainPage {
 public:
  explicit MainPage(BridgeClient& bridge) : bridge_(bridge) {
    const auto attached = bridge_.request(Json{{"op", "attach"}, {"window", "main"}});
    EXPECT_TRUE(attached.has_value()) << attached.error();
    page_ = attached ? (*attached)["page"] : Json(nullptr);
  }
  std::expected<Json, std::string> invoke(const std::string& command, Json args = Json::object()) const {
    return bridge_.request(Json{{"op", "invoke"}, {"page", page_}, {"command", command}, {"args", std::move(args)}});
  }

 private:
  BridgeClient& bridge_;
  Json page_;
};

// A storage path that is a file: the program runs without a database. The commands that need it say
// so, a preference change lives in memory, and the file is left as it was.
TEST_F(TalvoroBridgeTest, WithoutADatabaseTheCommandsThatNeedItSaySoAndNothingIsWritten) {
  const auto storage = home_.path() / ".local" / "share" / "dictavo";
  std::filesystem::create_directories(storage.parent_path());
  { std::ofstream(storage) << "not a folder"; }
  auto talvoro = launch_with_bridge();
  auto bridge = client();
  const MainPage main(bridge);
  using Reply = std::expected<Json, std::string>;
  EXPECT_EQ(main.invoke("get_recent_history", Json{{"limit", 10}}), Reply(std::unexpect, "历史服务不可用（降级模式）"));
  EXPECT_EQ(main.invoke("list_user_dictionary_entries"), Reply(std::unexpect, "user dictionary service unavailable"));
  EXPECT_EQ(main.invoke("get_debug_traces", Json{{"limit", 10}}), Reply(std::unexpect, "TelemetryService 未配置 DB"));
  ASSERT_TRUE(main.invoke("update_preference", Json{{"key", "locale"}, {"value", "fr"}}).has_value());
  EXPECT_EQ(main.invoke("get_preferences").value()["locale"], "fr");

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::HasSubstr("[bootstrap] 运行时循环已在后台启动（降级模式）"));
  EXPECT_TRUE(std::filesystem::is_regular_file(storage));
  EXPECT_EQ(read_text_file(storage), "not a folder");
}

// The page commands as the bundled main page calls them through the running program: one command of
// each family with its exact reply, what is stored on disk, a window rule, an unknown name, and the
// secrets kept from a page outside the bundle.
TEST_F(TalvoroBridgeTest, TheMainPageReachesEveryBuiltCommandFamily) {
  auto talvoro = launch_with_bridge();
  auto bridge = client();
  const MainPage main_page(bridge);
  const auto invoke = [&](const std::string& command, Json args = Json::object()) {
    return main_page.invoke(command, std::move(args));
  };
  using Reply = std::expected<Json, std::string>;

  EXPECT_EQ(common::json::dump(invoke("get_app_status").value()),
            R"({"current_state":"idle","last_task_trace_id":null,"last_task_result":null,"last_task_press_type":null,)"
            R"("last_task_duration_ms":null,"has_pending_insert":false,"pending_insert_text_chars":null,)"
            R"("last_error":null,"version":"0.2.8"})");
  EXPECT_EQ(invoke("is_dev_mode"), Reply(false));
  EXPECT_EQ(invoke("update_preference", {{"key", "region"}, {"value", "intl"}}), Reply(nullptr));
  EXPECT_EQ(invoke("get_preferences").value()["region"], "intl");
  EXPECT_EQ(invoke("update_preference", {{"key", "rollout_short_press_model_first_cached"}, {"value", "true"}}),
            Reply(std::unexpected("未知偏好键: rollout_short_press_model_first_cached")));
  EXPECT_EQ(invoke("commit_hotkey_main", {{"shortcut", "ctrl+shift+k"}}), Reply("shift+control+KeyK"));
  EXPECT_EQ(invoke("store_auth_value", {{"region", "cn"}, {"name", "session"}, {"value", "secret-value-1"}}),
            Reply(nullptr));
  EXPECT_EQ(invoke("get_auth_value", {{"region", "cn"}, {"name", "session"}}), Reply("secret-value-1"));
  EXPECT_EQ(invoke("get_auth_value", {{"region", "CN"}, {"name", "session"}}),
            Reply(std::unexpected("invalid auth region; expected one of: intl, cn")));
  EXPECT_EQ(invoke("get_recent_history", {{"limit", 5}}), Reply(Json::array()));
  EXPECT_EQ(invoke("get_history_text", {{"id", 7}}), Reply(Json{{"id", 7}, {"status", "not_saved"}, {"final_text", nullptr}}));
  EXPECT_EQ(invoke("get_recent_history", {{"limit", -1}}),
            Reply(std::unexpected("invalid args `limit` for command `get_recent_history`: invalid value: integer `-1`, "
                                  "expected u32")));
  const auto entry = invoke("add_user_dictionary_entry", {{"input", {{"term", " 塔沃罗 "}}}});
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ((*entry)["term"], "塔沃罗");
  EXPECT_EQ(invoke("list_user_dictionary_entries"), Reply(Json::array({*entry})));

  EXPECT_EQ(invoke("hide_tray_popup"), Reply(std::unexpected("command is restricted to the tray popup")));
  EXPECT_EQ(invoke("replace_selection", {{"taskId", "t"}}),
            Reply(std::unexpected("replace_selection must come from result-card webview")));
  EXPECT_EQ(invoke("Get_app_status"), Reply(std::unexpected("Command Get_app_status not found")));
  EXPECT_EQ(invoke("copy_text_to_clipboard", {{"text", "复制"}}), Reply(nullptr));
  EXPECT_EQ(invoke("open_wechat_auth_window", {{"url", "https://open.weixin.qq.com/connect/qrconnect?#"},
                                               {"x", 0}, {"y", 0}, {"width", 320}, {"height", 400}}),
            Reply(std::unexpected("微信授权地址缺少必要参数")));
  EXPECT_EQ(bridge.request(Json{{"op", "pasteboard"}}).value()["text"], "复制");

  const auto remote = bridge.request(Json{{"op", "attach"}, {"window", "main"}, {"origin", "https://evil.example/"}});
  ASSERT_TRUE(remote.has_value());
  for (const std::string command : {"get_auth_value", "get_proxy_user_token", "get_agent_proxy_token"}) {
    EXPECT_EQ(bridge.request(Json{{"op", "invoke"}, {"page", (*remote)["page"]}, {"command", command},
                                  {"args", Json{{"region", "cn"}, {"name", "session"}}}}),
              Reply(std::unexpected(command + " is not available to a page outside the application bundle")));
  }

  const auto outcome = talvoro->stop(SIGTERM);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("secret-value-1"))) << "a secret was logged";
  const auto db = home_.path() / ".local" / "share" / "dictavo" / "app.db";
  EXPECT_EQ(query_column(db, "SELECT value_json FROM settings WHERE key IN ('region', 'hotkey_main') ORDER BY key"),
            (std::vector<std::string>{"shift+control+KeyK", "intl"}));
  EXPECT_EQ(query_column(db, "SELECT count(*) FROM settings WHERE key = 'rollout_short_press_model_first_cached'"),
            std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace talvoro::testing

namespace talvoro::testing {
namespace {

// The agent artifact road over the real program: the main page saves an artifact from a local agent
// proxy, printed to PDF by a fake browser found on the program's search path, into the place the desktop
// answers in the save dialog, and has it shown in the file manager.
TEST_F(TalvoroBridgeTest, TheMainPageSavesAnArtifactPrintedToPdfWhereTheDialogSays) {
  const std::string html = "<html><body>季度报告</body></html>";
  TestServer agent_proxy;
  agent_proxy.route("GET", "/agent/artifacts/art%2F1", [&](const TestRequest&) { return TestResponse::text(html); });
  const FakeBrowser browser;
  std::vector<std::string> env = environment(true);
  env.insert(env.end(), {"PROXY_URL=" + agent_proxy.base_url() + "/",
                         "PATH=" + browser.folder().string() + ":/usr/bin:/bin", "TMPDIR=" + home_.path().string()});
  RunningProgram talvoro(kExecutable, {"--bridge", socket().string()}, env);
  ASSERT_TRUE(talvoro.wait_for_line(std::string(kSetupDone))) << talvoro.output();
  auto desktop = client();
  auto page = client();
  const auto attached = page.request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();

  const auto call = page.send(Json{{"op", "invoke"},
                                   {"page", (*attached)["page"]},
                                   {"command", "save_agent_artifact"},
                                   {"args", Json{{"artifactId", " art/1 "},
                                                 {"suggestedFilename", "季度报告.pdf"},
                                                 {"renderPdf", true},
                                                 {"afterSave", "reveal"}}}});
  ASSERT_TRUE(call.has_value());
  Json dialogs;
  ASSERT_TRUE(eventually([&] {
    dialogs = desktop.request(Json{{"op", "dialogs"}}).value_or(Json::array());
    return !dialogs.empty();
  })) << talvoro.output();
  EXPECT_EQ(dialogs[0]["kind"], "save");
  EXPECT_EQ(dialogs[0]["default_name"], "季度报告.pdf");
  const std::filesystem::path saved = home_.path() / "季度报告.pdf";
  ASSERT_TRUE(desktop.request(Json{{"op", "dialog_answer"}, {"paths", Json::array({saved.string()})}}).has_value());

  EXPECT_EQ(expect_message_with(page, "ok"), (Json{{"artifact_id", "art/1"}, {"saved", true}, {"rendered_pdf", true}}));
  EXPECT_EQ(read_text_file(saved), FakeBrowser::kPdf);
  EXPECT_EQ(browser.html(), html);
  EXPECT_EQ(desktop.request(Json{{"op", "opened_files"}}).value(),
            (Json{{"opened", Json::array()}, {"revealed", Json::array({saved.string()})}}));
  // The same address serves the voice proxy's "/config" poll.
  std::vector<TestRequest> downloads;
  for (const TestRequest& request : agent_proxy.requests()) {
    if (request.path().starts_with("/agent/")) {
      downloads.push_back(request);
    }
  }
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].target, "/agent/artifacts/art%2F1");
  EXPECT_EQ(downloads[0].header("Authorization"), std::nullopt) << "nobody signed in";
  std::size_t left_in_temp = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home_.path())) {
    left_in_temp += entry.path().filename().string().starts_with("talvoro-render-") ? 1 : 0;
  }
  EXPECT_EQ(left_in_temp, 0u) << "the renderer's private folder is gone";
  EXPECT_EQ(talvoro.stop(SIGTERM).exit_code, 0);
}

// The registry in the user's own documents folder names the file the main page opens.
TEST_F(TalvoroBridgeTest, TheMainPageOpensAnArtifactTheRegistryNames) {
  const std::filesystem::path base = home_.path() / "Documents" / "Veko";
  std::filesystem::create_directories(base);
  std::ofstream(base / "notes.md") << "# notes";
  std::ofstream(base / ".agent-artifacts.jsonl")
      << Json{{"v", 1}, {"artifact_id", "art-7"}, {"file_path", (base / "notes.md").string()}, {"filename", "notes.md"},
              {"ext", "md"}, {"created_at", "2026-05-02T08:00:00Z"}}
             .dump()
      << "\n";
  auto talvoro = launch_with_bridge(true);
  auto page = client();
  const auto attached = page.request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();
  const auto invoke = [&](const std::string& command, Json args) {
    return page.request(Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", command}, {"args", args}});
  };
  EXPECT_EQ(invoke("open_agent_artifact", Json{{"artifactId", "art-7"}}).value(),
            (Json{{"artifact_id", "art-7"}, {"ok", true}}));
  EXPECT_EQ(invoke("reveal_agent_artifact", Json{{"artifactId", "art-8"}}), std::unexpected(std::string("not_found")));
  EXPECT_EQ(client().request(Json{{"op", "opened_files"}}).value(),
            (Json{{"opened", Json::array({std::filesystem::canonical(base / "notes.md").string()})},
                  {"revealed", Json::array()}}));
  EXPECT_EQ(invoke("list_help_me_do_tasks", Json::object()).value(),
            (Json{{"tasks", Json::array()}, {"counters", Json{{"total", 0}, {"running", 0}, {"unread", 0}}}}));
  EXPECT_EQ(invoke("report_help_me_do_agent_result", Json{{"taskId", "hmd-task-x"}, {"status", "failed"}}),
            std::unexpected(std::string("task not found: hmd-task-x")));
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

}  // namespace
}  // namespace talvoro::testing

namespace talvoro::testing {
namespace {

// The floating windows of the running program, the screens set through the bridge, and attachments:
// a file dropped on the capsule is read back by the main page, a file never dropped is refused.
TEST_F(TalvoroBridgeTest, FloatingWindowsScreensAndDroppedAttachments) {
  auto talvoro = launch_with_bridge();
  auto bridge = client();
  const auto windows = bridge.request(Json{{"op", "windows"}});
  ASSERT_TRUE(windows.has_value()) << windows.error();
  std::map<std::string, Json> by_label;
  for (const Json& window : *windows) {
    by_label[window["label"].get<std::string>()] = window;
  }
  ASSERT_TRUE(by_label.contains("capsule") && by_label.contains("result-card") && by_label.contains("agent-card"));
  EXPECT_EQ(by_label["capsule"]["position"], (Json{{"x", 580.0}, {"y", 840.0}}));
  EXPECT_EQ(by_label["capsule"]["window_class"], "NSPanel");
  EXPECT_EQ(by_label["result-card"]["position"], (Json{{"x", 1016.0}, {"y", 460.0}}));
  EXPECT_FALSE(by_label["agent-card"]["visible"].get<bool>());

  const auto attached = bridge.request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();
  const auto invoke = [&](const std::string& command, Json args = Json::object()) {
    return bridge.request(
        Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", command}, {"args", std::move(args)}});
  };
  using Reply = std::expected<Json, std::string>;

  ASSERT_TRUE(bridge
                  .request(Json{{"op", "screens"},
                                {"screens", Json::array({Json{{"frame", {{"x", 0}, {"y", 0}, {"width", 1440}, {"height", 900}}},
                                                              {"visible_frame",
                                                               {{"x", 0}, {"y", 70}, {"width", 1440}, {"height", 805}}}}})},
                                {"main", 0},
                                {"pointer", {{"x", 100}, {"y", 100}}}})
                  .has_value());
  EXPECT_EQ(invoke("get_floating_work_area"),
            Reply(Json{{"x", 0.0}, {"y", 25.0}, {"width", 1440.0}, {"height", 805.0}, {"scale", 1.0}, {"physical", false}}));

  TempDir files;
  const auto dropped = files.path() / "dropped.md";
  const auto kept_back = files.path() / "kept.md";
  std::ofstream(dropped) << "# notes";
  std::ofstream(kept_back) << "# private";
  ASSERT_TRUE(bridge.request(Json{{"op", "drag"}, {"window", "capsule"}, {"stage", "enter"}, {"paths", {kept_back.string()}}})
                  .has_value());
  ASSERT_TRUE(bridge.request(Json{{"op", "drag"}, {"window", "capsule"}, {"stage", "drop"}, {"paths", {dropped.string()}}})
                  .has_value());
  EXPECT_TRUE(eventually([&] { return invoke("read_context_files", {{"paths", {dropped.string()}}}).has_value(); }));
  EXPECT_EQ(invoke("read_context_files", {{"paths", {dropped.string()}}}),
            Reply(Json::array({Json{{"filename", "dropped.md"}, {"content_base64", "IyBub3Rlcw=="}}})));
  EXPECT_EQ(invoke("read_context_files", {{"paths", {kept_back.string()}}}),
            Reply(std::unexpected("read_context_files: an attached file was not approved by the user")));

  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

}  // namespace
}  // namespace talvoro::testing

namespace talvoro::testing {
namespace {

constexpr std::string_view kLoopStopped = "[runtime] command loop stopped";

// The page's command calls sent without waiting, and their replies as they come.
std::vector<Json> replies_to(BridgeClient& page, std::size_t count) {
  std::vector<Json> replies;
  for (std::size_t i = 0; i < count; ++i) {
    replies.push_back(expect_message_with(page, "ok"));
  }
  return replies;
}

Json open_dialogs(BridgeClient& desktop, std::size_t expected) {
  Json dialogs = Json::array();
  EXPECT_TRUE(eventually([&] {
    dialogs = desktop.request(Json{{"op", "dialogs"}}).value_or(Json::array());
    return dialogs.size() == expected;
  })) << dialogs.size() << " dialogs open";
  return dialogs;
}

// Each open file dialog only waits for its answer: with more of them open than the blocking pool has
// threads, a command that needs the pool is still answered, and so is every dialog once the desktop
// answers it.
TEST_F(TalvoroBridgeTest, OpenDialogsBeyondThePoolsThreadsLeaveItFree) {
  constexpr std::size_t kDialogs = 5;  // the pool has four threads
  auto talvoro = launch_with_bridge();
  auto desktop = client();
  auto page = client();
  const auto attached = page.request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();
  for (std::size_t i = 0; i < kDialogs; ++i) {
    ASSERT_TRUE(page.send(Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", "pick_files"}}));
  }
  const Json dialogs = open_dialogs(desktop, kDialogs);
  ASSERT_EQ(dialogs.size(), kDialogs) << talvoro->output();

  const MainPage main_page(desktop);
  EXPECT_EQ(main_page.invoke("has_credential", {{"key", "session"}}), (std::expected<Json, std::string>(false)));

  const std::filesystem::path picked = home_.path() / "notes.md";
  std::ofstream(picked) << "# notes";
  ASSERT_TRUE(desktop.request(Json{{"op", "dialog_answer"}, {"dialog", dialogs[0]["dialog"]},
                                   {"paths", Json::array({picked.string()})}}));
  for (std::size_t i = 1; i < kDialogs; ++i) {
    ASSERT_TRUE(desktop.request(Json{{"op", "dialog_answer"}, {"dialog", dialogs[i]["dialog"]}}));
  }
  EXPECT_THAT(replies_to(page, kDialogs),
              ::testing::UnorderedElementsAre(Json::array({picked.string()}), Json::array(), Json::array(),
                                              Json::array(), Json::array()));
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

// A stop signal while dialogs are open ends the process with status 0 within the stop's bound: the
// dialogs are answered as cancelled instead of holding the stop.
TEST_F(TalvoroBridgeTest, AStopSignalWithDialogsOpenCancelsThemAndEndsWithZero) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    auto talvoro = launch_with_bridge();
    auto desktop = client();
    auto page = client();
    const auto attached = page.request(Json{{"op", "attach"}, {"window", "main"}});
    ASSERT_TRUE(attached.has_value()) << attached.error();
    ASSERT_TRUE(page.send(Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", "pick_files"}}));
    ASSERT_TRUE(page.send(Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", "plugin:dialog|save"},
                               {"args", Json{{"title", "导出"}}}}));
    ASSERT_EQ(open_dialogs(desktop, 2).size(), 2u) << talvoro->output();

    const auto outcome = talvoro->stop_within(signal, kStopBound);
    EXPECT_FALSE(outcome.timed_out) << "still running " << kStopBound.count() << " s after the signal\n"
                                    << outcome.output;
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_THAT(outcome.output, ::testing::HasSubstr("[dialog] open dialogs answered as cancelled at shutdown: 2"));
  }
}

// One telemetry file held locked by another program of the user's (`flock FILE sleep 300`, a log shipper,
// a copy stopped in the middle of an append), from before the start or from just after it: the file
// misses its lines and nothing else does. The start sets up, six dictations in a row each capture, end
// and leave their history row, and the stop drops no write. The error line comes with a task that fails
// (its voice service refuses connections), the audio-pipeline line with a streamed one.
struct LockedTelemetryFile {
  std::string label;
  std::string file;
  bool from_start;
  bool streamed;
  bool said;  // the first line dropped is logged; audio lines drop every failure without a word
};

void PrintTo(const LockedTelemetryFile& c, std::ostream* os) { *os << c.label; }

class LockedTelemetryFileTest : public TalvoroBridgeTest, public ::testing::WithParamInterface<LockedTelemetryFile> {
 protected:
  static constexpr int kDictations = 6;
  // The start of the level meter's line for its first windows of captured samples.
  static constexpr std::string_view kSamplesLine = "\n[coreaudio-level] peak=";

  std::filesystem::path data_dir() const { return home_.path() / ".local" / "share" / "dictavo"; }
  std::size_t history_rows() const {
    return query_rows(data_dir() / "app.db", "SELECT id FROM history_records").size();
  }
  static std::size_t occurrences(std::string_view output, std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = output.find(text); at != std::string_view::npos; at = output.find(text, at + 1)) {
      ++count;
    }
    return count;
  }

  // A dictation through the role capture's commands. The stop waits for its first samples: a stop at
  // the capture's start, with only the post-roll after it, may leave a loaded machine's recording empty.
  void dictate(RunningProgram& talvoro, BridgeClient& bridge, std::size_t before) {
    const std::size_t samples_before = occurrences(talvoro.output(), kSamplesLine);
    ASSERT_TRUE(bridge.request(
        Json{{"op", "runtime_command"}, {"command", "user.role_capture_start"}, {"intent", "speak"}}));
    ASSERT_TRUE(eventually([&] { return count_lines(talvoro.output(), "[runtime] audio capture started") > before; },
                           std::chrono::seconds(20)))
        << "the capture did not start\n" << talvoro.output();
    ASSERT_TRUE(eventually([&] { return occurrences(talvoro.output(), kSamplesLine) > samples_before; },
                           std::chrono::seconds(20)))
        << talvoro.output();
    ASSERT_TRUE(bridge.request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_stop"}}));
    ASSERT_TRUE(eventually([&] { return history_rows() > before; }, std::chrono::seconds(20)))
        << "no history row\n" << talvoro.output();
  }
};

TEST_P(LockedTelemetryFileTest, TheStartSetsUpEveryDictationLeavesItsRowAndTheStopDropsNoWrite) {
  const LockedTelemetryFile& c = GetParam();
  const auto telemetry = data_dir() / "telemetry";
  std::filesystem::create_directories(telemetry);
  std::optional<FileLockHeldElsewhere> held;
  if (c.from_start) {
    held.emplace(telemetry / c.file);
  }
  const RefusedPort refused;
  FakeVoiceProxy voice_service;
  std::vector<std::string> env = environment(true);
  env.insert(env.end(), {"TALVORO_REPLAY_INPUT=generated:speech", "ASR_STOP_POST_ROLL_MS=200",
                         "PROXY_URL=" + (c.streamed ? voice_service.base_url() : refused.base_url())});
  if (!c.streamed) {
    env.emplace_back("ASR_STREAMING=0");
  }
  RunningProgram talvoro(kExecutable, {"--bridge", socket().string()}, env);
  ASSERT_TRUE(talvoro.wait_for_line(std::string(kSetupDone))) << "the start did not set up\n" << talvoro.output();
  if (!held) {
    held.emplace(telemetry / c.file);
  }
  auto bridge = client();

  for (std::size_t done = 0; done < kDictations; ++done) {
    SCOPED_TRACE("dictation " + std::to_string(done + 1));
    dictate(talvoro, bridge, done);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
  const auto outcome = talvoro.stop_within(SIGTERM, kStopBound);
  EXPECT_FALSE(outcome.timed_out) << outcome.output;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  // No line of the lane's about writes still queued or dropped, nor of the watchdog.
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("[runtime] serial lane")));
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("watchdog")));
  EXPECT_EQ(history_rows(), static_cast<std::size_t>(kDictations)) << outcome.output;
  EXPECT_EQ(count_lines(outcome.output, "[runtime] audio capture started"), static_cast<std::size_t>(kDictations));

  const std::string locked_out = "[telemetry] 写入 " + (telemetry / c.file).string() +
                                 " 失败: locked by another process for more than 100 ms; its lines are dropped "
                                 "until the lock is let go";
  EXPECT_EQ(count_lines(outcome.output, locked_out), c.said ? 1u : 0u) << outcome.output;
  // Locked after the start, the trace file holds the launch's line.
  EXPECT_EQ(read_lines(telemetry / c.file).size(), c.from_start ? 0u : 1u);
  if (c.file != "perf_traces.jsonl") {
    // The launch's line and one for each task.
    EXPECT_EQ(read_lines(telemetry / "perf_traces.jsonl").size(), 1u + kDictations) << outcome.output;
  }
  if (c.streamed) {
    EXPECT_EQ(occurrences(outcome.output, "[audio-pipeline] trace="), static_cast<std::size_t>(kDictations))
        << "a line was not handed on\n" << outcome.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LockedTelemetryFileTest,
    ::testing::Values(LockedTelemetryFile{"perf_traces", "perf_traces.jsonl", true, false, true},
                      LockedTelemetryFile{"perf_traces_after_the_start", "perf_traces.jsonl", false, false, true},
                      LockedTelemetryFile{"error_logs", "error_logs.jsonl", true, false, true},
                      LockedTelemetryFile{"audio_pipeline", "audio_pipeline.jsonl", true, true, false}),
    [](const ::testing::TestParamInfo<LockedTelemetryFile>& info) { return info.param.label; });

// A dictation whose task fails (its voice service refuses connections) and is archived while the test
// holds the database's write lock: its history row then waits on the serial lane for the lock, as a
// write to a slow or busy disk would.
class WaitingHistoryWriteTest : public TalvoroBridgeTest {
 protected:
  // The start of the level meter's line for its first windows of 80 ms of captured samples.
  static constexpr std::string_view kFirstSamplesLine = "\n[coreaudio-level] peak=";

  std::filesystem::path database() const { return home_.path() / ".local" / "share" / "dictavo" / "app.db"; }

  std::unique_ptr<RunningProgram> launch_with_a_waiting_write() {
    auto talvoro = launch();
    queue_a_waiting_write(*talvoro);
    return talvoro;
  }

  std::unique_ptr<RunningProgram> launch() {
    std::vector<std::string> env = environment(true);
    env.insert(env.end(), {"TALVORO_REPLAY_INPUT=generated:speech", "ASR_STOP_POST_ROLL_MS=200", "ASR_STREAMING=0",
                           "PROXY_URL=" + voice_service_.base_url()});
    auto talvoro = std::make_unique<RunningProgram>(kExecutable, std::vector<std::string>{"--bridge", socket().string()},
                                                    env);
    EXPECT_TRUE(talvoro->wait_for_line(std::string(kSetupDone))) << talvoro->output();
    bridge_.emplace(client());
    return talvoro;
  }

  // The dictation, its task archived and its history row waiting for the lock. The stop waits for the
  // replayed microphone's first samples: a stop right at the capture's start, with only the post-roll
  // after it, leaves the recording empty when a loaded machine delays them past the capture's heal
  // window, and that task fails with ERR_ASR_008 instead of the refused service's ERR_ASR_003.
  void queue_a_waiting_write(RunningProgram& talvoro) {
    lock_.emplace(database());
    EXPECT_TRUE(bridge_->request(
        Json{{"op", "runtime_command"}, {"command", "user.role_capture_start"}, {"intent", "speak"}}));
    EXPECT_TRUE(talvoro.wait_for_line("[runtime] audio capture started")) << talvoro.output();
    EXPECT_TRUE(eventually([&] { return talvoro.output().contains(kFirstSamplesLine); }, std::chrono::seconds(20)))
        << talvoro.output();
    EXPECT_TRUE(bridge_->request(Json{{"op", "runtime_command"}, {"command", "user.role_capture_stop"}}));
    EXPECT_TRUE(talvoro.wait_for_line(
        "[runtime] task failed: ERR_ASR_003 [asr-http] final_path=failed class=network http_status=none "
        "sent_codec=opus opus_attempted=true encode_error=none"))
        << talvoro.output();
    EXPECT_EQ(history_rows(), 0u) << "the write did not wait for the lock";
  }

  std::size_t history_rows() const { return query_rows(database(), "SELECT id FROM history_records").size(); }
  bool quit_from_the_tray() { return bridge_->request(Json{{"op", "tray_menu"}, {"item", "quit"}}).has_value(); }
  void release_the_lock() { lock_->release(); }

 private:
  const RefusedPort voice_service_;
  std::optional<BridgeClient> bridge_;
  std::optional<HeldWriteLock> lock_;
};

// A quit while a history write waits keeps that row: the stop drains the queued writes before the
// watchdog's bound.
TEST_F(WaitingHistoryWriteTest, AQuitKeepsTheRowOfAWriteStillWaiting) {
  auto talvoro = launch_with_a_waiting_write();
  ASSERT_TRUE(quit_from_the_tray());
  // The stop is past the runtime's tasks and drains the lane when the write can go on.
  ASSERT_TRUE(talvoro->wait_for_line(std::string(kLoopStopped))) << talvoro->output();
  release_the_lock();
  const auto outcome = talvoro->wait_within(kStopBound);
  EXPECT_FALSE(outcome.timed_out) << outcome.output;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("serial lane still busy")));
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("quit watchdog")));
  EXPECT_EQ(history_rows(), 1u) << outcome.output;
}

// A write that outlasts the drain's limit costs only that limit: the stop gives it up, says so and ends
// in order before the watchdog would cut it off.
TEST_F(WaitingHistoryWriteTest, AQuitGivesUpAWriteBeyondTheDrainsLimitBeforeTheWatchdog) {
  auto talvoro = launch_with_a_waiting_write();
  ASSERT_TRUE(quit_from_the_tray());
  const auto outcome = talvoro->wait_within(kStopBound);
  EXPECT_FALSE(outcome.timed_out) << outcome.output;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(outcome.output,
              ::testing::HasSubstr("[runtime] serial lane still busy after 1250 ms at shutdown; its queued writes are dropped"));
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("quit watchdog")));
}

// A second stop signal while the first stop still drains ends the process at once.
TEST_F(WaitingHistoryWriteTest, ASecondStopSignalDuringTheStopEndsItAtOnce) {
  auto talvoro = launch_with_a_waiting_write();
  talvoro->send_signal(SIGTERM);
  ASSERT_TRUE(talvoro->wait_for_line(std::string(kLoopStopped))) << talvoro->output();
  const auto outcome = talvoro->stop_within(SIGTERM, std::chrono::seconds(2));
  EXPECT_FALSE(outcome.timed_out) << outcome.output;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(outcome.output,
              ::testing::HasSubstr("[runtime] a second stop signal came during the stop; the process ends at once"));
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("serial lane still busy"))) << "the drain ran out";
}

// Local clients that fill their sockets with requests and read nothing do not stretch a stop: what
// they left queued is not run, the bridge closes within its drain, and the stop goes on in order to
// the serial lane's drain, which keeps the history row still waiting.
TEST_F(WaitingHistoryWriteTest, ClientsFloodingTheBridgeDoNotStretchTheStop) {
  constexpr int kClients = 200;
  constexpr std::string_view kAsset = R"({"op":"asset","path":"/"})";
  auto talvoro = launch();
  std::vector<std::unique_ptr<RawUnixClient>> flooding;
  for (int i = 0; i < kClients; ++i) {
    flooding.push_back(std::make_unique<RawUnixClient>(socket()));
  }
  // A client the bridge has cut off for not reading its answers is left as it is.
  const auto fill_all = [&] {
    for (const auto& each : flooding) {
      (void)each->fill_with(kAsset);
    }
  };
  {
    // Kept full while the write is queued, however fast the bridge reads.
    std::jthread refill([&](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        fill_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    queue_a_waiting_write(*talvoro);
  }
  fill_all();
  talvoro->send_signal(SIGTERM);
  ASSERT_TRUE(talvoro->wait_for_line(std::string(kLoopStopped))) << talvoro->output();
  release_the_lock();
  const auto outcome = talvoro->wait_within(kStopBound);
  EXPECT_FALSE(outcome.timed_out) << outcome.output;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("the watchdog ends the process")));
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("serial lane still busy")));
  EXPECT_EQ(history_rows(), 1u) << outcome.output;
}


// A stop signal as the program restarts itself (the page's `restart_app`), before its exec or during
// it: the process ends with status 0 within the stop's bound, rather than the program started again
// running on. Its output pipe ends with it, so nothing that holds the pipe runs on either.
TEST_F(TalvoroBridgeTest, AStopSignalDuringARestartEndsTheProcess) {
  using namespace std::chrono_literals;
  for (const auto delay : {0ms, 10ms, 50ms}) {
    SCOPED_TRACE(std::to_string(delay.count()) + " ms after the restart");
    auto talvoro = launch_with_bridge();
    ask_for_a_restart();
    std::this_thread::sleep_for(delay);
    const auto outcome = talvoro->stop_within(SIGTERM, kStopBound);
    expect_a_clean_stop(outcome, home_.path(), socket());
  }
}

// The same while the restart waits up to its final flush's limit for an output nobody reads: the stop's
// steps done (the database closed), and the main thread waiting with a deadline, as the restart's
// flush does (and the exit guard's wait before it). The signal waits for the program started again,
// which stops at once, rather than being taken by the watch of the image that goes.
TEST_F(TalvoroBridgeTest, AStopSignalWhileTheRestartWaitsForItsOutputEndsTheProcess) {
  auto talvoro = std::make_unique<RunningProgram>(kExecutable, std::vector<std::string>{"--bridge", socket().string()},
                                                  environment());
  ASSERT_TRUE(talvoro->wait_for_line(std::string(kSetupDone))) << talvoro->output();
  const auto wal = home_.path() / ".local" / "share" / "dictavo" / "app.db-wal";
  ASSERT_TRUE(std::filesystem::exists(wal));
  talvoro->leave_output_unread();
  ask_for_a_restart();
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(wal) && main_thread_in_timed_wait(talvoro->pid()); }))
      << "the restart was not seen waiting for its output";
  talvoro->send_signal(SIGTERM);
  const auto outcome = talvoro->wait_within(kStopBound);
  expect_a_clean_stop(outcome, home_.path(), socket());
}

// SIGHUP, as a closed terminal sends it, is a stop signal: status 0, the database closed.
TEST_F(TalvoroBridgeTest, SighupStopsTheProgramAsSigtermDoes) {
  auto talvoro = launch_with_bridge();
  const auto outcome = talvoro->stop_within(SIGHUP, kStopBound);
  expect_a_clean_stop(outcome, home_.path(), socket());
  EXPECT_THAT(outcome.output, ::testing::HasSubstr(std::string(kLoopStopped)));
}

// Started with SIGHUP ignored, as `nohup talvoro` starts it: a hang-up leaves it running, and so it
// does in the program a restart starts, which keeps SIGHUP ignored. A restart after the hang-up has
// gone (dropped, or taken by a watch) shows that no stop took it: after a stop signal none would run.
TEST_F(TalvoroBridgeTest, StartedUnderNohupAHangUpLeavesItRunning) {
  RunningProgram talvoro(kExecutable, {"--bridge", socket().string()}, environment(), OutputAtStart::Read,
                         HangUpAtStart::Ignored);
  ASSERT_TRUE(talvoro.wait_for_line(std::string(kSetupDone))) << talvoro.output();
  for (std::size_t starts = 1; starts <= 2; ++starts) {
    SCOPED_TRACE(starts == 1 ? "as started" : "started again");
    talvoro.send_signal(SIGHUP);
    ASSERT_TRUE(eventually([&] { return !signal_pending(talvoro.pid(), SIGHUP); })) << "the hang-up waits";
    const auto pong = client().request(Json{{"op", "ping"}});
    ASSERT_TRUE(pong.has_value() && *pong == "pong") << (pong ? pong->dump() : pong.error()) << talvoro.output();
    ask_for_a_restart();
    ASSERT_TRUE(eventually([&] { return count_lines(talvoro.output(), kSetupDone) == starts + 1; }))
        << talvoro.output();
  }
  const auto outcome = talvoro.stop_within(SIGTERM, kStopBound);
  expect_a_clean_stop(outcome, home_.path(), socket());
}

// An output nobody reads, full before the start or once it has set up: its log lines cannot be
// written, yet the start sets up (the runtime takes commands) and a SIGTERM ends the process with 0
// within the stop's bound, after the stop's steps.
TEST_F(TalvoroBridgeTest, AnOutputNobodyReadsHoldsNeitherTheStartNorTheStop) {
  for (const bool full_at_start : {true, false}) {
    SCOPED_TRACE(full_at_start ? "full before the start" : "full once set up");
    std::unique_ptr<RunningProgram> talvoro;
    if (full_at_start) {
      talvoro = std::make_unique<RunningProgram>(kExecutable, std::vector<std::string>{"--bridge", socket().string()},
                                                 environment(), OutputAtStart::FullAndUnread);
    } else {
      talvoro = launch_with_bridge();
      talvoro->leave_output_unread();
    }
    const Json hint{{"op", "runtime_command"}, {"command", "user.role_capture_busy_hint"}};
    EXPECT_TRUE(eventually(
        [&] {
          auto bridge = BridgeClient::connect(socket());
          return bridge && bridge->request(hint).has_value();
        },
        std::chrono::seconds(60)))
        << "the runtime never took a command";
    const auto outcome = talvoro->stop_within(SIGTERM, kStopBound);
    expect_a_clean_stop(outcome, home_.path(), socket());
  }
}

// An output whose reader has gone (`talvoro … | head` once head has ended): the log lines nobody can
// read are dropped, the program runs on, and a SIGTERM later stops it as usual.
TEST_F(TalvoroBridgeTest, AClosedOutputCostsTheLinesNotTheProgram) {
  auto talvoro = launch_with_bridge();
  talvoro->close_output();
  auto page = client();
  const auto attached = page.request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();
  // Its handler writes a log line before it answers.
  const auto suspended =
      page.request(Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", "suspend_hotkeys"}});
  EXPECT_TRUE(suspended.has_value()) << suspended.error();
  const auto pong = client().request(Json{{"op", "ping"}});
  EXPECT_TRUE(pong.has_value() && *pong == "pong") << (pong ? pong->dump() : pong.error());

  const auto outcome = talvoro->stop_within(SIGTERM, kStopBound);
  expect_a_clean_stop(outcome, home_.path(), socket());
}

// With an output nobody reads, a second SIGTERM while the first stop still drains ends the process at
// once: its line cannot be written, and nothing on its way waits for that.
TEST_F(WaitingHistoryWriteTest, ASecondStopSignalEndsItAtOnceWhileNobodyReadsTheOutput) {
  auto talvoro = launch_with_a_waiting_write();
  talvoro->leave_output_unread();
  talvoro->send_signal(SIGTERM);
  // The bridge closes first in the stop: the first signal was taken, and the stop runs.
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(socket()); })) << "the stop did not begin";
  const auto outcome = talvoro->stop_within(SIGTERM, std::chrono::seconds(2));
  EXPECT_FALSE(outcome.timed_out) << outcome.output;
  EXPECT_EQ(outcome.exit_code, 0) << "ended by signal " << outcome.end_signal << "\n" << outcome.output;
}

// Two stop signals while a history write waits, the second sent at once (both may then wait together
// and be taken in either order) or once the first was taken. A SIGHUP after the first joins the stop
// that runs, as a closed terminal's two and a service manager's SIGTERM and SIGHUP do: the stop drains
// the write once it can go on, and closes the database. A second SIGINT or SIGTERM ends the process at
// once.
struct StopSignalPair {
  const char* label;
  int first;
  int second;
  bool second_once_the_first_is_taken;
  bool ends_at_once;
};

void PrintTo(const StopSignalPair& pair, std::ostream* out) { *out << pair.label; }

class StopSignalPairTest : public WaitingHistoryWriteTest, public ::testing::WithParamInterface<StopSignalPair> {};

TEST_P(StopSignalPairTest, OnlyASecondInterruptEndsTheStopAtOnce) {
  const StopSignalPair& pair = GetParam();
  auto talvoro = launch_with_a_waiting_write();
  talvoro->send_signal(pair.first);
  if (pair.second_once_the_first_is_taken) {
    ASSERT_TRUE(eventually([&] { return !signal_pending(talvoro->pid(), pair.first); })) << "the first was not taken";
  }
  talvoro->send_signal(pair.second);
  const std::string at_once = "[runtime] a second stop signal came during the stop; the process ends at once";
  if (pair.ends_at_once) {
    const auto outcome = talvoro->wait_within(std::chrono::seconds(2));
    EXPECT_FALSE(outcome.timed_out) << outcome.output;
    EXPECT_EQ(outcome.exit_code, 0) << "ended by signal " << outcome.end_signal << "\n" << outcome.output;
    EXPECT_THAT(outcome.output, ::testing::HasSubstr(at_once));
    return;
  }
  ASSERT_TRUE(talvoro->wait_for_line(std::string(kLoopStopped))) << talvoro->output();
  release_the_lock();
  const auto outcome = talvoro->wait_within(kStopBound);
  expect_a_clean_stop(outcome, home_.path(), socket());
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr(at_once)));
  EXPECT_EQ(history_rows(), 1u) << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, StopSignalPairTest,
    ::testing::Values(StopSignalPair{"TwoHangUps", SIGHUP, SIGHUP, true, false},
                      StopSignalPair{"SigtermAndAtOnceSighup", SIGTERM, SIGHUP, false, false},
                      StopSignalPair{"SigtermThenSighup", SIGTERM, SIGHUP, true, false},
                      StopSignalPair{"SigtermAndAtOnceSigint", SIGTERM, SIGINT, false, true}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace talvoro::testing
