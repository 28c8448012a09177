// The single-instance guard over a real Unix socket: the second launch hands over its arguments and
// working folder and ends with status 0; the socket is the user's alone; an instance that takes nothing
// holds a launch no longer than the line deadline.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <expected>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/app_handle.hpp"
#include "framework/file_lock.hpp"
#include "framework/plugins/single_instance.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/file_modes.hpp"
#include "support/instance_guard.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_names.hpp"
#include "support/time_limit.hpp"
#include "support/unix_client.hpp"

namespace talvoro::framework {
namespace {

TEST(SingleInstanceTest, ASecondLaunchHandsOverItsArgumentsAndEndsWithZero) {
  testing::TempDir dir;
  const auto socket = dir.path() / "instance" / "single-instance.sock";
  std::promise<std::pair<std::vector<std::string>, std::string>> received;
  auto handed_over = received.get_future();
  const std::thread::id test_thread = std::this_thread::get_id();
  SingleInstance first({socket, {"talvoro"}, "/", [&](const AppHandle&, const auto& args, const auto& cwd) {
                          EXPECT_NE(std::this_thread::get_id(), test_thread);
                          received.set_value({args, cwd});
                        }});
  AppHandle first_app;
  ASSERT_EQ(first.start(first_app).value(), std::optional<int>{});

  struct stat folder{};
  struct stat file{};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(socket.c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISSOCK(file.st_mode));

  SingleInstance second({socket, {"talvoro", "talvoro://auth-callback?code=1"}, "/home/someone", {}});
  AppHandle second_app;
  EXPECT_EQ(second.start(second_app).value(), std::optional<int>{0});
  ASSERT_EQ(handed_over.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [args, cwd] = handed_over.get();
  EXPECT_THAT(args, ::testing::ElementsAre("talvoro", "talvoro://auth-callback?code=1"));
  EXPECT_EQ(cwd, "/home/someone");

  first.stop();
  EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket file goes with the instance";
  SingleInstance third({socket, {"talvoro"}, "/", {}});
  EXPECT_EQ(third.start(AppHandle{}).value(), std::optional<int>{}) << "after the first ended, a launch runs";
}

TEST(SingleInstanceTest, TheSocketIsInTheRuntimeFolderElseInTheDataFolder) {
  testing::TempDir dir;
  const std::filesystem::path runtime = dir.path() / "run";
  std::filesystem::create_directory(runtime);
  const std::filesystem::path data = dir.path() / "data";
  struct Case {
    std::string label;
    std::optional<std::string> runtime_dir;
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> socket;
  };
  const std::vector<Case> cases{
      {"runtime folder", runtime.string(), data, runtime / "com.example.app" / "single-instance.sock"},
      {"no runtime folder", std::nullopt, data, data / "com.example.app" / "single-instance.sock"},
      {"runtime folder missing", (dir.path() / "gone").string(), data,
       data / "com.example.app" / "single-instance.sock"},
      {"runtime folder relative", "run", data, data / "com.example.app" / "single-instance.sock"},
      {"data folder relative", std::nullopt, "data", std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SingleInstance::default_socket_path("com.example.app", c.runtime_dir, c.data_dir), c.socket) << c.label;
  }
}

TEST(SingleInstanceTest, AMissingDataFolderIsCreatedAndOnlyTheSocketsFolderIsPrivate) {
  testing::TempDir dir;
  const auto data = dir.path() / "home" / ".local" / "share";
  const auto socket = SingleInstance::default_socket_path("com.example.app", std::nullopt, data);
  ASSERT_TRUE(socket.has_value());
  const testing::ScopedUmask umask(0022);
  SingleInstance instance({*socket, {"talvoro"}, "/", {}});
  ASSERT_EQ(instance.start(AppHandle{}).value(), std::optional<int>{});
  EXPECT_EQ(testing::file_mode(data), 0755u);
  EXPECT_EQ(testing::file_mode(socket->parent_path()), 0700u);
}

TEST(SingleInstanceTest, AStaleSocketIsReplacedAndALiveOneIsNot) {
  testing::TempDir dir;
  const auto folder = dir.path() / "instance";
  ASSERT_TRUE(ensure_private_folder(folder).has_value());
  const auto socket = folder / "single-instance.sock";
  // A crashed instance leaves its socket file behind with nobody listening.
  const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(dead, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(dead);
  ASSERT_TRUE(std::filesystem::exists(socket));

  auto listener = UnixListener::bind(socket);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  EXPECT_EQ(UnixListener::bind(socket).error(), "socket " + socket.string() + " is in use");
}

// A folder others may change is not used for the socket, nor changed: the launch runs without the guard.
TEST(SingleInstanceTest, AFolderOthersMayChangeIsRefusedAndLeftAsItIs) {
  testing::TempDir dir;
  const auto folder = dir.path() / "loose";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  const testing::LogCapture logs;
  SingleInstance instance({folder / "single-instance.sock", {"talvoro"}, "/", {}});
  const auto started = instance.start(AppHandle{});
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, std::optional<int>{}) << "the launch runs";
  EXPECT_THAT(logs.lines(), ::testing::Contains(testing::unguarded_launch_line(
                                folder.string() + " is writable by other users (mode 777); choose a folder only "
                                                  "you may change")));
  EXPECT_EQ(testing::file_mode(folder), 0777u);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// What keeps the guard from being set up, and the cause its log line gives.
struct Unguarded {
  std::filesystem::path socket;
  std::string cause;
  std::optional<FileLock> held{};  // the lock, when another launch holds it meanwhile
};

struct SetUpFailure {
  const char* label;
  bool needs_root;
  std::function<Unguarded(const std::filesystem::path& dir)> arrange;
};

const std::filesystem::path kSocketName = "single-instance.sock";

// The instance folder `dir`/instance, made as the guard makes it: private to this user.
std::filesystem::path private_instance_folder(const std::filesystem::path& dir) {
  const auto folder = dir / "instance";
  EXPECT_TRUE(ensure_private_folder(folder).has_value());
  return folder;
}

const SetUpFailure kSetUpFailures[] = {
    {"data folder is a file", false,
     [](const std::filesystem::path& dir) {
       std::ofstream(dir / "data") << "not a folder";
       return Unguarded{dir / "data" / "instance" / kSocketName,
                        "create " + (dir / "data").string() + ": Not a directory"};
     }},
    {"socket folder is a link", false,
     [](const std::filesystem::path& dir) {
       const auto elsewhere = private_instance_folder(dir);
       std::filesystem::create_directory_symlink(elsewhere, dir / "linked");
       return Unguarded{dir / "linked" / kSocketName, (dir / "linked").string() + " is not a folder"};
     }},
    {"socket folder of another user", true,
     [](const std::filesystem::path& dir) {
       const auto folder = private_instance_folder(dir);
       EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       return Unguarded{folder / kSocketName, folder.string() + " belongs to another user"};
     }},
    {"lock file is a link", false,
     [](const std::filesystem::path& dir) {
       const auto folder = private_instance_folder(dir);
       const auto lock = folder / "single-instance.sock.lock";
       std::filesystem::create_symlink(dir / "elsewhere.lock", lock);
       return Unguarded{folder / kSocketName, "open " + lock.string() + ": Too many levels of symbolic links"};
     }},
    {"lock file is a folder", false,
     [](const std::filesystem::path& dir) {
       const auto lock = private_instance_folder(dir) / "single-instance.sock.lock";
       std::filesystem::create_directory(lock);
       return Unguarded{lock.parent_path() / kSocketName, "open " + lock.string() + ": Is a directory"};
     }},
    {"lock held by another launch", false,
     [](const std::filesystem::path& dir) {
       const auto folder = private_instance_folder(dir);
       const auto lock = folder / "single-instance.sock.lock";
       return Unguarded{folder / kSocketName, "lock " + lock.string() + ": still held by another process",
                        testing::hold_instance_lock(lock)};
     }},
};

void PrintTo(const SetUpFailure& failure, std::ostream* out) { *out << failure.label; }

class SingleInstanceSetUpFailure : public ::testing::TestWithParam<SetUpFailure> {};

// Running without the guard opens no socket, so it exposes nothing: whatever keeps the guard from being
// set up, the launch runs, opens no socket and names the cause.
TEST_P(SingleInstanceSetUpFailure, TheLaunchRunsUnguardedAndNamesTheCause) {
  if (GetParam().needs_root && ::geteuid() != 0) {
    GTEST_SKIP() << "a folder of another uid needs root";
  }
  testing::TempDir dir;
  const Unguarded arranged = GetParam().arrange(dir.path());
  const testing::LogCapture logs;
  SingleInstance::Options options{arranged.socket, {"talvoro"}, "/", {}};
  options.line_deadline = std::chrono::milliseconds(50);
  SingleInstance launch(options);
  const auto started = launch.start(AppHandle{});
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, std::optional<int>{}) << "the launch runs";
  EXPECT_THAT(logs.lines(), ::testing::Contains(testing::unguarded_launch_line(arranged.cause)));
  EXPECT_FALSE(std::filesystem::exists(arranged.socket)) << "no socket is opened";
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere.lock")) << "nothing is made through a link";
}

INSTANTIATE_TEST_SUITE_P(Causes, SingleInstanceSetUpFailure, ::testing::ValuesIn(kSetUpFailures),
                         [](const ::testing::TestParamInfo<SetUpFailure>& info) {
                           return testing::test_name_from_label(info.param.label);
                         });

// An instance that takes no lock may begin to listen between the launch's first connect and its bind:
// the bind then finds its socket answering, and the launch hands over to it rather than run a second copy.
TEST(SingleInstanceTest, AnInstanceThatBeganToListenBeforeTheBindIsHandedOverTo) {
  testing::TempDir dir;
  const auto socket = dir.path() / "instance" / kSocketName;
  std::promise<std::string> received;
  auto handed_over = received.get_future();
  std::unique_ptr<UnixServer> late;
  SingleInstance::Options options{socket, {"talvoro", "talvoro://auth-callback?code=5"}, "/", {}};
  options.before_bind = [&] {
    auto listener = UnixListener::bind(socket);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    const auto answer = [&](const std::shared_ptr<UnixStream>& stream) {
      const auto line = stream->read_line(LineDeadline{.whole = std::chrono::seconds(5)});
      if (line && *line) {
        received.set_value(**line);
        (void)stream->write_line("ok");
      }
    };
    late = std::make_unique<UnixServer>(std::move(*listener), "[late instance]", answer);
  };
  SingleInstance launch(options);
  const auto started = launch.start(AppHandle{});
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_EQ(*started, std::optional<int>{0}) << "the launch handed over instead of running beside the instance";
  ASSERT_EQ(handed_over.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_THAT(handed_over.get(), ::testing::HasSubstr("talvoro://auth-callback?code=5"));
}

// A launch that found only a socket served by uid 65534: it runs without the guard, naming that user,
// and has sent that socket nothing.
void expect_unguarded_and_nothing_sent(const std::expected<std::optional<int>, std::string>& started,
                                       testing::ListenerOfAnotherUser& other, const testing::LogCapture& logs) {
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, std::optional<int>{}) << "the launch runs, and did not hand over to uid 65534";
  EXPECT_EQ(other.lines_read(), 0u) << "nothing was sent to the socket of uid 65534";
  EXPECT_THAT(logs.lines(),
              ::testing::Contains(testing::unguarded_launch_line("the instance socket is served by uid 65534")));
}

// An instance of another user that began to listen before the bind: the launch hands it nothing and runs
// without the guard, naming that user.
TEST(SingleInstanceTest, AnInstanceOfAnotherUserThatBeganToListenBeforeTheBindGetsNothing) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a second uid needs root";
  }
  testing::TempDir dir;
  const auto socket = private_instance_folder(dir.path()) / kSocketName;
  std::optional<testing::ListenerOfAnotherUser> other;
  SingleInstance::Options options{socket, {"talvoro", "talvoro://auth-callback?code=6"}, "/", {}};
  options.before_bind = [&] { other.emplace(65534, 65534, socket, "ok"); };
  const testing::LogCapture logs;
  SingleInstance launch(options);
  const auto started = launch.start(AppHandle{});
  ASSERT_TRUE(other.has_value());
  expect_unguarded_and_nothing_sent(started, *other, logs);
}

std::filesystem::path lock_of(const std::filesystem::path& socket) { return socket.string() + ".lock"; }

class SingleInstanceWithoutTheLock : public ::testing::TestWithParam<testing::LockOutOfReach> {};

// Connecting needs no lock: a launch that cannot take it still hands over to the running instance rather
// than run a second copy beside it.
TEST_P(SingleInstanceWithoutTheLock, ALaunchHandsOverToTheRunningInstance) {
  testing::TempDir dir;
  const auto socket = dir.path() / "instance" / kSocketName;
  std::promise<std::vector<std::string>> received;
  auto handed_over = received.get_future();
  SingleInstance first({socket, {"talvoro"}, "/", [&](const AppHandle&, const auto& args, const auto&) {
                          received.set_value(args);
                        }});
  ASSERT_EQ(first.start(AppHandle{}).value(), std::optional<int>{});
  const auto out_of_reach = GetParam().arrange(lock_of(socket));

  SingleInstance second({socket, {"talvoro", "talvoro://auth-callback?code=7"}, "/", {}});
  const auto started = second.start(AppHandle{});
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, std::optional<int>{0}) << "the second launch handed over";
  ASSERT_EQ(handed_over.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_THAT(handed_over.get(), ::testing::ElementsAre("talvoro", "talvoro://auth-callback?code=7"));
}

// Without the lock the owner is checked as with it: a socket another user serves gets nothing, and the
// launch runs without the guard, naming that user.
TEST_P(SingleInstanceWithoutTheLock, AnInstanceSocketOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a second uid needs root";
  }
  testing::TempDir dir;
  const auto socket = private_instance_folder(dir.path()) / kSocketName;
  testing::ListenerOfAnotherUser other(65534, 65534, socket, "ok");
  const auto out_of_reach = GetParam().arrange(lock_of(socket));
  const testing::LogCapture logs;
  SingleInstance launch({socket, {"talvoro", "talvoro://auth-callback?code=8"}, "/", {}});
  expect_unguarded_and_nothing_sent(launch.start(AppHandle{}), other, logs);
}

// Between its tries for the lock the launch looks for the instance: one that answers gets the hand-over
// at once, not once the lock's wait is over.
TEST_P(SingleInstanceWithoutTheLock, TheHandOverDoesNotWaitForTheLock) {
  testing::TempDir dir;
  const auto socket = dir.path() / "instance" / kSocketName;
  SingleInstance first({socket, {"talvoro"}, "/", {}});
  ASSERT_EQ(first.start(AppHandle{}).value(), std::optional<int>{});
  const auto out_of_reach = GetParam().arrange(lock_of(socket));

  // A deadline the lock's wait, were it waited out, would overrun the check below by far.
  SingleInstance::Options options{socket, {"talvoro", "talvoro://auth-callback?code=9"}, "/", {}};
  options.line_deadline = std::chrono::seconds(60);
  SingleInstance second(options);
  const auto began = std::chrono::steady_clock::now();
  const auto started = second.start(AppHandle{});
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, std::optional<int>{0}) << "the second launch handed over";
  EXPECT_LT(took, std::chrono::seconds(20)) << "the hand-over waited for the lock's wait to end";
}

INSTANTIATE_TEST_SUITE_P(Locks, SingleInstanceWithoutTheLock, ::testing::ValuesIn(testing::locks_out_of_reach()),
                         [](const ::testing::TestParamInfo<testing::LockOutOfReach>& info) {
                           return testing::test_name_from_label(info.param.label);
                         });

// What keeps an instance of the user's own there while it takes nothing, as one stopped (Ctrl-Z) or
// stalled, and the lock when another process holds it meanwhile.
struct Unresponsive {
  std::optional<testing::ListenerOfAnotherUser> instance;
  std::optional<FileLock> held{};
};

struct UnresponsiveInstance {
  const char* label;
  std::size_t argument_bytes;  // the least length of the launch's arguments
  // Sets up the instance for a launch on `socket`, through a seam of `options` where it must.
  std::function<void(const std::filesystem::path& socket, SingleInstance::Options& options, Unresponsive& kept)>
      arrange;
  std::function<std::string(const std::filesystem::path& socket)> waited;  // what the failed hand-over names
};

void PrintTo(const UnresponsiveInstance& instance, std::ostream* out) { *out << instance.label; }

void stopped_instance(const std::filesystem::path& socket, Unresponsive& kept) {
  kept.instance.emplace(::geteuid(), ::getegid(), socket, std::nullopt);
  kept.instance->stop_with_full_queue();
}

std::string connect_timed_out(const std::filesystem::path& socket) { return "connect " + socket.string() + ": timed out"; }

const UnresponsiveInstance kUnresponsiveInstances[] = {
    {"stopped", 0, [](const auto& socket, auto&, Unresponsive& kept) { stopped_instance(socket, kept); },
     connect_timed_out},
    // The lock's wait tries the socket between its tries, and those connects wait too.
    {"stopped while another process holds the lock", 0,
     [](const auto& socket, auto&, Unresponsive& kept) {
       stopped_instance(socket, kept);
       kept.held = testing::hold_instance_lock(lock_of(socket));
     },
     connect_timed_out},
    // One that takes no lock and began to listen after the launch's first look: the bind finds its socket.
    {"stopped and listening from before the bind", 0,
     [](const std::filesystem::path& socket, SingleInstance::Options& options, Unresponsive& kept) {
       const auto elsewhere = socket.parent_path() / "elsewhere.sock";
       stopped_instance(elsewhere, kept);
       options.before_bind = [elsewhere, socket] { std::filesystem::rename(elsewhere, socket); };
     },
     connect_timed_out},
    // Many files opened at once: far more than the socket's buffer holds.
    {"reading no line", 400 << 10,
     [](const auto& socket, auto&, Unresponsive& kept) {
       kept.instance.emplace(::geteuid(), ::getegid(), socket, std::nullopt);
     },
     [](const auto&) { return std::string("write: timed out"); }},
};

class SingleInstanceToAnUnresponsiveInstance : public ::testing::TestWithParam<UnresponsiveInstance> {};

// The launches' line deadline, and how long one may run in all: the deadline, and what its start and
// end take under a sanitizer on a loaded machine, short of a second deadline, which a wait given a
// deadline of its own would add (a wait given its time never ends early).
constexpr auto kUnresponsiveLineDeadline = std::chrono::milliseconds(1500);
constexpr auto kUnresponsiveLaunchBound = kUnresponsiveLineDeadline * 19 / 10;

// A launch to an instance of the user's own that takes nothing ends at the line deadline, every wait of
// it included, with the hand-over failed, naming what it waited for; it neither listens itself nor runs
// beside that instance.
TEST_P(SingleInstanceToAnUnresponsiveInstance, TheLaunchEndsWithTheHandOverFailed) {
  testing::TempDir dir;
  const auto socket = private_instance_folder(dir.path()) / kSocketName;
  SingleInstance::Options options{socket, {"talvoro"}, "/", {}};
  options.line_deadline = kUnresponsiveLineDeadline;
  for (std::size_t bytes = 0; bytes < GetParam().argument_bytes; bytes += 4096) {
    options.arguments.push_back(std::string(4096, 'f'));
  }
  Unresponsive kept;
  GetParam().arrange(socket, options, kept);
  // In a child, so that a launch that waits for ever fails this test instead of holding the run.
  const auto began = std::chrono::steady_clock::now();
  const testing::ChildRun run = testing::run_in_child_within(std::chrono::seconds(30), [&options]() -> std::string {
    SingleInstance launch(options);
    const auto started = launch.start(AppHandle{});
    if (!started) {
      return started.error();
    }
    return *started ? "handed over" : "ran beside the instance";
  });
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(run.outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run.outcome);
  EXPECT_EQ(run.result, "hand-over to the running instance failed: " + GetParam().waited(socket));
  EXPECT_LT(took, kUnresponsiveLaunchBound)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Instances, SingleInstanceToAnUnresponsiveInstance, ::testing::ValuesIn(kUnresponsiveInstances),
                         [](const ::testing::TestParamInfo<UnresponsiveInstance>& info) {
                           return testing::test_name_from_label(info.param.label);
                         });

// A socket path longer than a socket address holds, as under a deep home folder: the guard works the
// same at every length, the lock file beside the socket included.
TEST(SingleInstanceTest, TheGuardHoldsWhateverTheLengthOfTheSocketPath) {
  struct Case {
    const char* label;
    std::size_t length;
  };
  const Case cases[] = {{"just fits an address", 107}, {"one byte over", 108}, {"deep home folder", 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    const std::filesystem::path tail = std::filesystem::path("instance") / "single-instance.sock";
    const std::size_t padding = c.length - dir.path().string().size() - tail.string().size() - 2;
    const auto socket = dir.path() / std::string(padding, 'd') / tail;
    ASSERT_EQ(socket.string().size(), c.length);
    std::filesystem::create_directory(socket.parent_path().parent_path());

    std::promise<std::vector<std::string>> received;
    auto handed_over = received.get_future();
    SingleInstance first({socket, {"talvoro"}, "/", [&](const AppHandle&, const auto& args, const auto&) {
                            received.set_value(args);
                          }});
    const auto first_started = first.start(AppHandle{});
    ASSERT_TRUE(first_started.has_value()) << first_started.error();
    ASSERT_EQ(*first_started, std::optional<int>{}) << "the first launch runs";
    EXPECT_TRUE(std::filesystem::is_socket(socket));
    EXPECT_EQ(testing::file_mode(socket), 0600u);
    EXPECT_TRUE(std::filesystem::is_regular_file(socket.string() + ".lock"));

    SingleInstance second({socket, {"talvoro", "talvoro://auth-callback?code=4"}, "/", {}});
    const auto started = second.start(AppHandle{});
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(*started, std::optional<int>{0}) << "the second launch handed over";
    ASSERT_EQ(handed_over.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THAT(handed_over.get(), ::testing::ElementsAre("talvoro", "talvoro://auth-callback?code=4"));

    first.stop();
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket file goes with the instance";
  }
}

// Should the socket not be bound at all, the launch runs without the guard and says why.
TEST(SingleInstanceTest, ALaunchWhoseSocketCannotBeBoundRunsUnguardedAndSaysWhy) {
  testing::TempDir dir;
  const auto folder = dir.path() / "instance";
  ASSERT_TRUE(ensure_private_folder(folder).has_value());
  const auto socket = folder / "single-instance.sock";
  std::ofstream(socket) << "not a socket";
  const testing::LogCapture logs;
  SingleInstance instance({socket, {"talvoro"}, "/", {}});
  const auto started = instance.start(AppHandle{});
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, std::optional<int>{}) << "the launch runs";
  EXPECT_THAT(logs.lines(), ::testing::Contains("[single-instance] ⚠ the instance socket could not be set up: " +
                                                socket.string() +
                                                " exists and is not a socket; this launch runs without the "
                                                "one-instance guard"));
}

// Two launches at the same moment: exactly one runs and the other hands over to it, round after round.
TEST(SingleInstanceTest, OfTwoLaunchesAtTheSameMomentExactlyOneRuns) {
  testing::TempDir dir;
  const auto socket = dir.path() / "instance" / "single-instance.sock";
  constexpr int kRounds = 300;
  int failed_rounds = 0;
  for (int round = 0; round < kRounds && failed_rounds < 3; ++round) {
    std::atomic<int> handed_over{0};
    const SingleInstance::Callback count = [&](const AppHandle&, const auto&, const auto&) { ++handed_over; };
    SingleInstance first({socket, {"talvoro"}, "/", count});
    SingleInstance second({socket, {"talvoro"}, "/", count});
    std::latch ready(3);
    const auto launch = [&](SingleInstance& instance) {
      ready.arrive_and_wait();
      return instance.start(AppHandle{});
    };
    auto first_started = std::async(std::launch::async, launch, std::ref(first));
    auto second_started = std::async(std::launch::async, launch, std::ref(second));
    ready.arrive_and_wait();
    const auto outcomes = std::array{first_started.get(), second_started.get()};
    int running = 0;
    int ended = 0;
    for (const auto& outcome : outcomes) {
      running += outcome && !outcome->has_value() ? 1 : 0;
      ended += outcome && *outcome == std::optional<int>{0} ? 1 : 0;
    }
    if (running != 1 || ended != 1 || !testing::eventually([&] { return handed_over == 1; })) {
      ++failed_rounds;
      ADD_FAILURE() << "round " << round << ": " << running << " running, " << ended << " handed over"
                    << (outcomes[0] ? "" : "; " + outcomes[0].error())
                    << (outcomes[1] ? "" : "; " + outcomes[1].error());
    }
  }
}

// A client that sends a byte now and then but never ends its line holds neither the launch that comes
// meanwhile nor its own connection past the line's deadline.
TEST(SingleInstanceTest, ASlowClientHoldsNoLaunchAndIsCutOffAtTheLineDeadline) {
  testing::TempDir dir;
  const auto socket = dir.path() / "instance" / "single-instance.sock";
  constexpr auto kDeadline = std::chrono::milliseconds(300);
  std::promise<std::vector<std::string>> received;
  auto handed_over = received.get_future();
  SingleInstance::Options options{socket, {"talvoro"}, "/",
                                  [&](const AppHandle&, const auto& args, const auto&) { received.set_value(args); }};
  options.line_deadline = kDeadline;
  SingleInstance first(options);
  ASSERT_EQ(first.start(AppHandle{}).value(), std::optional<int>{});

  const testing::RawUnixClient slow(socket);
  std::jthread trickle([&slow](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested() && i < 250 && slow.send("{"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  SingleInstance::Options second_options{socket, {"talvoro", "talvoro://auth-callback?code=2"}, "/", {}};
  second_options.line_deadline = kDeadline;
  SingleInstance second(second_options);
  const auto started = second.start(AppHandle{});
  ASSERT_TRUE(started.has_value()) << "the launch that came while the slow one was pending: " << started.error();
  EXPECT_EQ(*started, std::optional<int>{0});
  ASSERT_EQ(handed_over.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_THAT(handed_over.get(), ::testing::ElementsAre("talvoro", "talvoro://auth-callback?code=2"));

  EXPECT_TRUE(slow.closed_within(std::chrono::seconds(3)))
      << "the instance ends the slow connection once its line is overdue, although bytes keep coming";
}

// The folder keeps another user out first; the peer check must hold where it does not.
TEST(SingleInstanceTest, AClientOfAnotherUserIsRefusedEvenWhereTheSocketLetsItIn) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a second uid needs root";
  }
  testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto folder = dir.path() / "instance";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const auto socket = folder / "single-instance.sock";
  std::atomic<int> handed_over{0};
  SingleInstance first({socket, {"talvoro"}, "/", [&](const AppHandle&, const auto&, const auto&) { ++handed_over; }});
  ASSERT_EQ(first.start(AppHandle{}).value(), std::optional<int>{});
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  EXPECT_EQ(testing::visit_socket_as(65534, 65534, socket, R"({"args":["talvoro","talvoro://auth-callback?x"],"cwd":"/"})"),
            testing::SocketVisit::ClosedUnanswered);
  EXPECT_EQ(handed_over, 0);
}

// A socket answered by another user's process: the launch hands nothing over and runs without the
// guard, naming that user; ending it would let that user's socket keep every launch from running.
TEST(SingleInstanceTest, ALaunchRefusesAnInstanceSocketServedByAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a second uid needs root";
  }
  testing::TempDir dir;
  const auto folder = dir.path() / "instance";
  ASSERT_TRUE(ensure_private_folder(folder).has_value());
  const auto socket = folder / "single-instance.sock";
  testing::ListenerOfAnotherUser other(65534, 65534, socket, "ok");
  const testing::LogCapture logs;
  SingleInstance launch({socket, {"talvoro", "talvoro://auth-callback?code=3"}, "/", {}});
  expect_unguarded_and_nothing_sent(launch.start(AppHandle{}), other, logs);
}

}  // namespace
}  // namespace talvoro::framework
