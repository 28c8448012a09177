// The `/config` poll over the real database, as the start-up binds them: a fetched flag is cached in
// the settings table and seeds the flag at the next start, before the network answers.

#include <atomic>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "core/config_client/config_refresh_loop.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/recorded_sleeps.hpp"
#include "support/storage_sandbox.hpp"
#include "support/test_server.hpp"

namespace talvoro {
namespace {
using testing::TestResponse;

// Runs two poll sessions against a local HTTP server and one migrated database, each with a flag
// object of its own, so a value can reach the second flag only through the settings table. The
// first session starts from an empty cache and stores the fetched true. The second flag is seeded
// from that row before its session sends a request, then polls a reply without the rollout object
// and ends with false in both the flag and the row.
TEST(RolloutCacheDatabase, FetchedFlagSeedsTheNextStart) {
  testing::StorageSandbox sandbox;
  std::shared_ptr<adapters::storage::DatabaseManager> database;
  ASSERT_TRUE(sandbox.open_and_migrate(&database).has_value());
  testing::TestServer server;
  std::atomic<bool> serve_true = true;
  server.route("GET", "/config", [&](const testing::TestRequest&) {
    return TestResponse::json(serve_true ? R"({"ok":true,"rollout":{"rollout_short_press_model_first":true}})"
                                         : R"({"ok":true})");
  });
  testing::IoThread io;
  boost::asio::thread_pool blocking(1);

  auto run_session = [&](std::optional<bool> seed, std::shared_ptr<core::RolloutConfig> flag) {
    testing::RecordedSleeps sleeps(1);
    core::ConfigPollRuntime runtime{io.executor(), blocking.get_executor(), sleeps.sleeper(), {}};
    // The session ends by StopLoop leaving the loop and coming out of io.run; a normal return
    // would fail the test.
    EXPECT_THROW(io.run(core::run_config_refresh_loop(std::move(runtime), server.base_url(), flag, database, seed)),
                 testing::StopLoop);
  };

  auto first = std::make_shared<core::RolloutConfig>();
  run_session(core::seed_rollout_flag_from_cache(database.get(), *first), first);
  EXPECT_TRUE(core::read_rollout_short_press_model_first(*first));
  EXPECT_EQ(database->get_setting_blocking(core::kRolloutCacheKey).value(), "true");

  testing::LogCapture log;
  auto second = std::make_shared<core::RolloutConfig>();
  // Read before the second session runs, so a true here can only come from the row the first
  // session wrote.
  const auto seed = core::seed_rollout_flag_from_cache(database.get(), *second);
  EXPECT_EQ(seed, true);
  EXPECT_TRUE(core::read_rollout_short_press_model_first(*second));
  EXPECT_TRUE(log.contains(
      "[bootstrap] /config 缓存种子: rollout_short_press_model_first=true（上次会话值，待网络刷新确认）"));

  // A reply without the rollout object has to overwrite the cached true, not leave it standing.
  serve_true = false;
  run_session(seed, second);
  EXPECT_FALSE(core::read_rollout_short_press_model_first(*second));
  EXPECT_EQ(database->get_setting_blocking(core::kRolloutCacheKey).value(), "false");
}

}  // namespace
}  // namespace talvoro
