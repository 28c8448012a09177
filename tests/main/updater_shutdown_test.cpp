// The built program ends promptly on SIGTERM while the main page's update check waits on a release
// server that accepts the connection and never answers: the check's wait for the network ends with the
// shutdown instead of running to the request's two-minute deadline.

#include <csignal>

#include <gtest/gtest.h>

#include "framework/bridge/bridge_client.hpp"
#include "built_programs.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/loopback_listener.hpp"
#include "support/temp_dir.hpp"
#include "support/update_release.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;

// The README bounds the stop by its watchdog's 3 s and the exit guard's 1 s; the rest is a loaded machine's margin.
constexpr std::chrono::seconds kShutdownBound{5};

TEST(UpdaterShutdownTest, SigtermDuringAnUnansweredUpdateCheckEndsTheProcessPromptlyWithZero) {
  LoopbackListener silent_release_host([&silent_release_host](boost::asio::ip::tcp::socket&) {
    silent_release_host.wait_until_stopped();
  });
  TempDir home;
  std::filesystem::create_directory(home.path() / "run");
  std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
  const auto socket = home.path() / "bridge" / "talvoro.sock";
  RunningProgram talvoro(kDeploymentProgram, {"--bridge", socket.string()},
                         {"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
                          "TALVORO_TEST_RELEASE_HOST=127.0.0.1:" + std::to_string(silent_release_host.port()),
                          "TALVORO_TEST_UPDATER_PUBKEY=" + MinisignKeyPair::generate().public_key_base64()});
  ASSERT_TRUE(talvoro.wait_for_line(std::string(kSetupDone))) << talvoro.output();

  auto page = framework::BridgeClient::connect(socket);
  ASSERT_TRUE(page.has_value()) << page.error();
  const auto attached = page->request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();
  ASSERT_TRUE(page->send(Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", "plugin:updater|check"}}));
  ASSERT_TRUE(eventually([&] { return silent_release_host.accepted() == 1; })) << talvoro.output();

  const auto stopped = talvoro.stop_within(SIGTERM, kShutdownBound);
  ASSERT_FALSE(stopped.timed_out) << "still running " << kShutdownBound.count() << " s after SIGTERM:\n"
                                   << talvoro.output();
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
}

}  // namespace
}  // namespace talvoro::testing
