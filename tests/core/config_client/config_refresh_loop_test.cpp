/*
 * Checks how a rollout flag is kept up to date by polling a server's /config and remembered
 * between sessions in a settings store. The loop fetches, updates the shared flag, writes the
 * cache when needed and then sleeps, for longer after repeated failures. The tests replace the
 * sleeper with one that records the pauses and ends the loop after a set number, so many rounds
 * run without waiting. Further tests cover a single fetch with its failure texts, and the seeding
 * of the flag from the cache before the network has answered.
 */
#include "core/config_client/config_refresh_loop.hpp"

#include <sys/socket.h>

#include <deque>
#include <mutex>
#include <stdexcept>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_listener.hpp"
#include "support/recorded_sleeps.hpp"
#include "support/test_server.hpp"

namespace talvoro::core {
namespace {
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using talvoro::testing::TestRequest;
using talvoro::testing::TestResponse;

// After n failures in a row the pause is 2^(n-1) seconds, capped at 60: six give 32, and seven
// would give 64 but are cut to 60. No failures also means 60. The largest count guards against a
// shift or power that overflows.
TEST(ConfigPollDelay, BacksOffThenSettlesToAMinute) {
  const std::pair<std::uint32_t, long> table[] = {{0, 60}, {1, 1},  {2, 2},  {3, 4},  {4, 8},
                                                 {5, 16}, {6, 32}, {7, 60}, {8, 60}, {UINT32_MAX, 60}};
  for (const auto& [failures, seconds] : table) {
    EXPECT_EQ(config_poll_delay(failures), std::chrono::seconds{seconds}) << failures;
  }
}

// A settings store in memory whose failures are scripted. Tests fill read_error, write_failures
// and rows beforehand and read rows and writes afterwards.
class FakeSettingsCache final : public SettingsStore {
 public:
  std::expected<std::optional<std::string>, std::string> get_setting_blocking(std::string_view key) override {
    std::lock_guard lock(mutex_);
    if (read_error) {
      return std::unexpected(*read_error);
    }
    const auto found = rows.find(std::string(key));
    // A missing row is a successful read without a value, which callers must be able to tell from
    // a read error.
    return found == rows.end() ? std::nullopt : std::optional<std::string>(found->second);
  }

  // Each call uses up one entry of write_failures, front first, and succeeds once the queue is
  // empty. A failed attempt touches neither rows nor writes, so those two show just what was
  // really stored.
  std::expected<void, std::string> upsert_setting_blocking(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mutex_);
    if (!write_failures.empty()) {
      const bool throws = write_failures.front() == "throw";
      // Copied before pop_front, which destroys the element that front refers to.
      std::string failure = write_failures.front();
      write_failures.pop_front();
      if (throws) {
        throw std::runtime_error("job failed");
      }
      return std::unexpected(failure);
    }
    writes.emplace_back(value);
    rows[std::string(key)] = std::string(value);
    return {};
  }

  // Fails on purpose, so that a poll which switched to batch writes would be noticed by the tests
  // that check the cache.
  std::expected<void, std::string> upsert_settings_blocking(std::span<const SettingPair>) override {
    return std::unexpected(std::string("the poll writes one row at a time"));
  }

  std::optional<std::string> read_error;
  std::deque<std::string> write_failures;  // "throw" makes the job itself fail
  std::map<std::string, std::string> rows;
  // Stored values in order, repeats included, whereas rows keeps just the latest value for each
  // key.
  std::vector<std::string> writes;

 private:
  // Covers the methods alone. Tests use the public fields without it, so they must do so while no
  // poll is running.
  std::mutex mutex_;
};

class ConfigPollTest : public ::testing::Test {
 protected:
  // The server answers from `replies` in order, then repeats the last one.
  void serve(std::vector<TestResponse> replies) {
    server.route("GET", "/config", [this, replies = std::move(replies)](const TestRequest&) {
      std::lock_guard lock(mutex);
      // `replies` must not be empty, since size() - 1 would wrap around. With four replies the
      // rounds use the indexes 0, 1, 2, 3, 3 and so on. The count belongs to the fixture, so a
      // second call to serve would not start again at 0.
      const auto& reply = replies[std::min(served, replies.size() - 1)];
      ++served;
      return reply;
    });
  }

  // Runs the poll until it has slept `rounds` times; answers the pauses it asked for.
  std::vector<std::chrono::seconds> poll(std::size_t rounds, std::string base, std::optional<bool> seed,
                                         std::shared_ptr<SettingsStore> cache) {
    talvoro::testing::RecordedSleeps sleeps(rounds);
    ConfigPollRuntime runtime{io.executor(), blocking.get_executor(), sleeps.sleeper(), http::ProxySettings{}};
    // The loop does not return by itself: the recorded sleeper ends it by throwing StopLoop, which
    // passes through io.run. A loop that ended in another way would fail here. The flag is shared
    // with the fixture, so tests can read its final value.
    EXPECT_THROW(io.run(run_config_refresh_loop(std::move(runtime), std::move(base), flag, std::move(cache), seed)),
                 talvoro::testing::StopLoop);
    return sleeps.pauses();
  }

  static TestResponse flag_reply(bool value) {
    // Doubled braces are fmt's escape for a literal brace, and a bool is formatted as true or
    // false, which is valid JSON as it stands.
    return TestResponse::json(fmt::format(R"({{"ok":true,"rollout":{{"rollout_short_press_model_first":{}}}}})", value));
  }

  // Keeps the lines about polling and drops what other components log. The second pattern is
  // needed because the message for a failed body read does not contain "/config".
  std::vector<std::string> poll_lines() const {
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
      if (line.find("/config") != std::string::npos || line.find("响应体") != std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  talvoro::testing::LogCapture log;
  talvoro::testing::TestServer server;
  talvoro::testing::IoThread io;
  // One thread, so jobs posted to this pool run one after another.
  boost::asio::thread_pool blocking{1};
  std::shared_ptr<RolloutConfig> flag = std::make_shared<RolloutConfig>();
  std::shared_ptr<FakeSettingsCache> cache = std::make_shared<FakeSettingsCache>();
  std::mutex mutex;
  std::size_t served = 0;
};

// A bad status, broken JSON and ok=false count alike as failures, hence 1, 2 and 4 seconds. The
// success sets the count back to 0 and the pause to 60. The fifth round gets the same answer
// again, so it neither logs nor writes.
TEST_F(ConfigPollTest, FailuresBackOffAndASuccessResetsThePause) {
  serve({TestResponse::text("down", 503), TestResponse::json("not json"), TestResponse::json(R"({"ok":false})"),
         flag_reply(true)});

  const auto pauses = poll(5, server.base_url(), std::nullopt, cache);
  EXPECT_THAT(pauses, ElementsAre(1s, 2s, 4s, 60s, 60s));
  EXPECT_TRUE(read_rollout_short_press_model_first(*flag));
  EXPECT_THAT(cache->writes, ElementsAre("true"));
  EXPECT_EQ(poll_lines(), (std::vector<std::string>{
                              "[config_client] GET /config 非 2xx (status=503) → 沿用当前值，稍后重试",
                              "[config_client] /config JSON 解析失败 → 沿用当前值，稍后重试: " +
                                  common::json::parse_strict("not json").error(),
                              "[config_client] /config 返回 ok=false → 沿用当前值，稍后重试",
                              "[bootstrap] /config fetched: rollout_short_press_model_first=true",
                          }));
}

// The answers are true, true, false, false, true, so rounds 1, 3 and 5 bring something new and
// write. The first answer is logged as fetched, later ones as a change, and unchanged rounds stay
// silent.
TEST_F(ConfigPollTest, FollowsAChangingServerAndWritesTheCacheOnlyOnChange) {
  serve({flag_reply(true), flag_reply(true), flag_reply(false), flag_reply(false), flag_reply(true)});

  const auto pauses = poll(5, server.base_url(), std::nullopt, cache);
  EXPECT_THAT(pauses, ElementsAre(60s, 60s, 60s, 60s, 60s));
  EXPECT_TRUE(read_rollout_short_press_model_first(*flag));
  EXPECT_THAT(cache->writes, ElementsAre("true", "false", "true"));
  EXPECT_EQ(cache->rows.at(std::string(kRolloutCacheKey)), "true");
  EXPECT_EQ(poll_lines(), (std::vector<std::string>{
                              "[bootstrap] /config fetched: rollout_short_press_model_first=true",
                              "[bootstrap] /config 变更: rollout_short_press_model_first=false",
                              "[bootstrap] /config 变更: rollout_short_press_model_first=true",
                          }));
}

TEST_F(ConfigPollTest, SendsAPlainGetWithoutTokenHeadersToASingleSlashPath) {
  serve({flag_reply(false)});
  poll(1, server.base_url() + "//", std::nullopt, cache);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/config");
  // "host" being the sole header shows that no token goes along with this request.
  EXPECT_THAT(requests[0].header_names(), ElementsAre("host"));
}

// The seed tells the loop what the cache already holds, so an equal first answer needs no write.
// It is still logged as fetched, because it is the first answer of this run. The flag is set by
// hand to match, as seeding would have done.
TEST_F(ConfigPollTest, SeedEqualToTheFirstFetchWritesNothing) {
  serve({flag_reply(true)});
  write_rollout_flag(*flag, true);
  poll(1, server.base_url(), true, cache);

  EXPECT_TRUE(read_rollout_short_press_model_first(*flag));
  EXPECT_TRUE(cache->writes.empty());
  EXPECT_EQ(poll_lines(),
            std::vector<std::string>{"[bootstrap] /config fetched: rollout_short_press_model_first=true"});
}

// The first answer differs from the seed, so flag and cache both change, yet the line still says
// fetched and not changed: changes are reported relative to an earlier answer, not to the seed.
TEST_F(ConfigPollTest, SeedDifferentFromTheFirstFetchIsReplacedAndCached) {
  serve({flag_reply(false)});
  write_rollout_flag(*flag, true);
  poll(1, server.base_url(), true, cache);

  EXPECT_FALSE(read_rollout_short_press_model_first(*flag));
  EXPECT_THAT(cache->writes, ElementsAre("false"));
  EXPECT_EQ(poll_lines(),
            std::vector<std::string>{"[bootstrap] /config fetched: rollout_short_press_model_first=false"});
}

TEST_F(ConfigPollTest, WithoutADatabaseTheFlagFollowsAndNothingIsWritten) {
  serve({flag_reply(true), flag_reply(false)});
  // A null store stands for a missing database. The flag must follow true and then false without
  // touching it.
  poll(2, server.base_url(), std::nullopt, nullptr);
  EXPECT_FALSE(read_rollout_short_press_model_first(*flag));
}

// The answer stays true in all three rounds, but a value counts as cached only after its write
// succeeded. Round 1 fails with an error, round 2 with an exception, and round 3 stores the value.
// The exception must not end the loop, and it has its own log text.
TEST_F(ConfigPollTest, FailedCacheWritesAreRetriedOnTheNextSuccess) {
  serve({flag_reply(true)});
  cache->write_failures = {"disk full", "throw"};

  poll(3, server.base_url(), std::nullopt, cache);
  EXPECT_THAT(cache->writes, ElementsAre("true"));
  EXPECT_EQ(poll_lines(), (std::vector<std::string>{
                              "[bootstrap] /config fetched: rollout_short_press_model_first=true",
                              "[bootstrap] /config 缓存写入失败（下轮成功再补写）: disk full",
                              "[bootstrap] /config 缓存写入任务失败（下轮成功再补写）: job failed",
                          }));
}

// The flag starts as true, so a loop that fell back to false on errors would be caught.
TEST_F(ConfigPollTest, UnreachableServerKeepsTheFlag) {
  talvoro::testing::RefusedPort refused;
  write_rollout_flag(*flag, true);

  const auto pauses = poll(3, refused.base_url(), true, cache);
  EXPECT_THAT(pauses, ElementsAre(1s, 2s, 4s));
  EXPECT_TRUE(read_rollout_short_press_model_first(*flag));
  EXPECT_TRUE(log.contains("[config_client] GET /config 失败: timeout=false, connect=true → 沿用当前值，稍后重试"));
}

// Tests one fetch on its own, without the loop, its pauses or a cache.
class FetchRuntimeConfigTest : public ::testing::Test {
 protected:
  http::HttpClient client(std::chrono::milliseconds timeout) {
    http::HttpClientOptions options;
    options.default_timeout = timeout;
    // Dereferences the creation result directly, so a client that cannot be created is not
    // reported as a test failure of its own.
    return std::move(*http::HttpClient::create(io.executor(), options));
  }

  std::expected<bool, std::string> fetch(std::string base, std::chrono::milliseconds timeout = 4s) {
    // A named local, so that the client lives until io.run has finished the fetch.
    auto http = client(timeout);
    return io.run(fetch_runtime_config(http, std::move(base)));
  }

  talvoro::testing::LogCapture log;
  talvoro::testing::IoThread io;
};

TEST_F(FetchRuntimeConfigTest, NamesEachKindOfFailure) {
  talvoro::testing::TestServer server;
  server.route("GET", "/config", [](const TestRequest&) { return TestResponse::stalled(); });
  // Only the client's deadline ends the stalled answer; the test's bound keeps a lost one from hanging.
  auto http = client(50ms);
  const auto stalled = io.run_within(fetch_runtime_config(http, server.base_url()), [&] { server.stop(); });
  // The outer check asks whether the run came back within the bound. The fetch's own failure is
  // the inner result, read with error() below.
  ASSERT_TRUE(stalled.has_value()) << talvoro::testing::kDeadlineLost;
  EXPECT_EQ(stalled->error(), "send: timeout=true connect=false");
  EXPECT_TRUE(log.contains("[config_client] GET /config 失败: timeout=true, connect=false → 沿用当前值，稍后重试"));

  talvoro::testing::RefusedPort refused;
  EXPECT_EQ(fetch(refused.base_url()).error(), "send: timeout=false connect=true");

  // Reads the request, then promises 50 bytes of body and sends 6. The client thus gets a valid
  // status and headers and fails while reading the body, which must be reported as "body:" and not
  // as "send:".
  talvoro::testing::LoopbackListener truncating([](boost::asio::ip::tcp::socket& socket) {
    char request[4096];
    ::recv(socket.native_handle(), request, sizeof request, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"ok\":";
    ::send(socket.native_handle(), head.data(), head.size(), MSG_NOSIGNAL);
  });
  const auto body = fetch(fmt::format("http://127.0.0.1:{}", truncating.port()));
  ASSERT_FALSE(body.has_value());
  // Only the prefix is fixed, since the rest is the detail of the underlying read error.
  EXPECT_TRUE(body.error().starts_with("body: ")) << body.error();
  EXPECT_EQ(log.with_prefix("[config_client] 读响应体失败 → 沿用当前值，稍后重试: ").size(), 1u);
}

// Exactly "true" seeds true. Other text seeds false, even with a mere extra blank or capital
// letters, because the cached text is not trimmed or case-folded.
TEST(SeedRolloutFlag, SeedsFromTheCachedTextExactly) {
  talvoro::testing::LogCapture log;
  const std::pair<std::string, bool> table[] = {{"true", true}, {"false", false}, {" true", false}, {"TRUE", false}};
  for (const auto& [text, seeded] : table) {
    FakeSettingsCache cache;
    cache.rows[std::string(kRolloutCacheKey)] = text;
    RolloutConfig flag;
    // Starting from the opposite value proves that seeding really writes the flag, also when the
    // seed is false.
    write_rollout_flag(flag, !seeded);
    EXPECT_EQ(seed_rollout_flag_from_cache(&cache, flag), seeded) << text;
    EXPECT_EQ(read_rollout_short_press_model_first(flag), seeded) << text;
  }
  EXPECT_TRUE(log.contains(
      "[bootstrap] /config 缓存种子: rollout_short_press_model_first=true（上次会话值，待网络刷新确认）"));
}

// No seed is nullopt, which differs from a seed of false: it says that the cached value is
// unknown, and the flag keeps its initial false. A missing row and a missing database are normal
// and stay silent, so the read error leaves the single log line.
TEST(SeedRolloutFlag, NoRowReadErrorOrNoDatabaseSeedNothing) {
  talvoro::testing::LogCapture log;
  RolloutConfig flag;
  FakeSettingsCache empty;
  EXPECT_EQ(seed_rollout_flag_from_cache(&empty, flag), std::nullopt);
  EXPECT_EQ(seed_rollout_flag_from_cache(nullptr, flag), std::nullopt);
  FakeSettingsCache broken;
  broken.read_error = "database is locked";
  EXPECT_EQ(seed_rollout_flag_from_cache(&broken, flag), std::nullopt);
  EXPECT_FALSE(read_rollout_short_press_model_first(flag));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[bootstrap] /config 缓存读取失败（忽略，待网络刷新）: database is locked"});
}

}  // namespace
}  // namespace talvoro::core
