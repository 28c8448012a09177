// The fake voice proxy's HTTP side, which the rewrite, help-me-do and end-to-end tests script; its
// recognition WebSocket is exercised by the stream client's tests.

#include "support/fake_voice_proxy.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http_client/http_client.hpp"
#include "support/io_thread.hpp"

namespace talvoro::testing {
namespace {
using namespace std::chrono_literals;
using core::http::HttpClient;
using core::http::HttpRequest;
using core::http::HttpResult;
using ::testing::ElementsAre;

class FakeVoiceProxyTest : public ::testing::Test {
 protected:
  HttpResult post(const std::string& path, std::string body) {
    auto client = HttpClient::create(io.executor());
    EXPECT_TRUE(client.has_value());
    return io.run(
        client->send(HttpRequest::post(proxy.base_url() + path, std::move(body), "application/json").with_timeout(2s)));
  }

  FakeVoiceProxy proxy;
  IoThread io;
};

TEST_F(FakeVoiceProxyTest, RoutesAnswerByDefaultAndFromTheirQueueWhoseLastReplyRepeats) {
  EXPECT_EQ(post("/rewrite/prewarm", "")->status, 200u);
  EXPECT_EQ(post("/asr", "{}")->body, R"({"text":"你好","provider":"fake"})");

  proxy.reply("POST", "/help-me-do", {FakeReply::json(R"({"a":1})", 503), FakeReply::text("ok").after(20ms)});
  std::vector<unsigned> statuses;
  for (int i = 0; i < 3; ++i) {
    statuses.push_back(post("/help-me-do", fmt::format(R"({{"n":{}}})", i))->status);
  }
  EXPECT_THAT(statuses, ElementsAre(503u, 200u, 200u));

  proxy.reply("POST", "/rewrite", {FakeReply::stalled()});
  // Only the client's deadline ends the stalled reply; a bound of the test's own keeps a lost one from
  // hanging the run.
  auto client = HttpClient::create(io.executor());
  ASSERT_TRUE(client.has_value());
  const std::optional<HttpResult> stalled = io.run_within(
      client->send(HttpRequest::post(proxy.base_url() + "/rewrite", "{}", "application/json").with_timeout(2s)),
      [&] { proxy.server().stop(); });
  ASSERT_TRUE(stalled.has_value()) << kDeadlineLost;
  ASSERT_FALSE(stalled->has_value());
  EXPECT_TRUE(stalled->error().is_timeout());

  const auto recorded = proxy.requests("POST", "/help-me-do");
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[2].body, R"({"n":2})");
  EXPECT_TRUE(proxy.wait_for_requests("POST", "/rewrite", 1));
  EXPECT_EQ(proxy.requests().size(), 6u);
}

}  // namespace
}  // namespace talvoro::testing
