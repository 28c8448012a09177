// The single-instance guard over a real Unix socket: the second launch hands over its arguments and
// working folder and ends with status 0; the socket is the user's alone.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/app_handle.hpp"
#include "framework/plugins/single_instance.hpp"
#include "support/temp_dir.hpp"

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

TEST(SingleInstanceTest, AFolderOpenToOthersIsTightenedAndAStaleSocketIsReplaced) {
  testing::TempDir dir;
  const auto folder = dir.path() / "loose";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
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
  struct stat info{};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace talvoro::framework
