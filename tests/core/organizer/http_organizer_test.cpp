#include "core/organizer/http_organizer.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/organizer/rewrite_response.hpp"
#include "support/expected_error.hpp"
#include "support/fake_environment.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/fake_voice_proxy.hpp"

namespace talvoro::core {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::TestResponse;

// Pauses end at once; the asked durations are kept.
class RecordingTimers final : public common::Timers {
 public:
  boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) override {
    {
      const std::lock_guard lock(mutex_);
      asked_.push_back(duration);
    }
    if (on_sleep) {
      on_sleep();
    }
    co_return;
  }
  std::function<void()> on_sleep;  // runs at each pause, on the pausing task
  std::vector<std::chrono::milliseconds> asked() const {
    const std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> asked_;
};

// The "/rewrite" requests the proxy received since a script was installed.
class ScriptedRewrite {
 public:
  explicit ScriptedRewrite(const testing::FakeVoiceProxy& proxy)
      : proxy_(proxy), before_(proxy.requests("POST", "/rewrite").size()) {}
  std::size_t calls() const { return proxy_.requests("POST", "/rewrite").size() - before_; }

 private:
  const testing::FakeVoiceProxy& proxy_;
  std::size_t before_;
};

constexpr std::string_view kGoodReply = R"({"text":"整理好的文本","provider":"qwen","prompt_version":"v2"})";

class HttpOrganizerTest : public ::testing::Test {
 protected:
  HttpOrganizerTest() {
    auto client = http::HttpClient::create(io.executor());
    EXPECT_TRUE(client.has_value());
    organizer.emplace(*client, credentials, timers);
  }
  ~HttpOrganizerTest() override { organizer.reset(); }

  // Answers the n-th "/rewrite" request with the n-th response (the last one repeats).
  std::shared_ptr<ScriptedRewrite> script(std::vector<TestResponse> responses) {
    std::vector<FakeReply> replies;
    for (TestResponse& response : responses) {
      replies.push_back(FakeReply{std::move(response)});
    }
    proxy.reply("POST", "/rewrite", std::move(replies));
    return std::make_shared<ScriptedRewrite>(proxy);
  }

  OrganizeResult with_timeout(std::uint64_t timeout_ms, bool retry_allowed, std::string base = "") {
    return io.run(organizer->organize_with_timeout(intent, base.empty() ? proxy.base_url() : base, timeout_ms,
                                                   retry_allowed));
  }

  // For a request that only its deadline ends (see `IoThread::run_within`).
  std::optional<OrganizeResult> with_timeout_within_bound(std::uint64_t timeout_ms, bool retry_allowed) {
    return io.run_within(organizer->organize_with_timeout(intent, proxy.base_url(), timeout_ms, retry_allowed),
                         [&] { proxy.server().stop(); });
  }

  RewriteIntent intent{.trace_id = "trace-1", .raw_asr = "原始", .base_result = "清理"};
  std::shared_ptr<const http::ProxyCredentials> credentials = std::make_shared<const http::ProxyCredentials>(
      std::make_shared<ProxyRoute>("cn", RegionDefaults{"https://cn.voice.test", "https://intl.voice.test"},
                                   testing::fake_environment({})),
      http::MachineTokens{"machine-token", std::nullopt, std::nullopt, std::nullopt});
  RecordingTimers timers;
  testing::FakeVoiceProxy proxy;
  testing::IoThread io;
  std::optional<HttpOrganizer> organizer;
};

TEST_F(HttpOrganizerTest, PostsTheIntentWithTheVoiceTokenToRewrite) {
  script({TestResponse::json(std::string(kGoodReply))});
  testing::LogCapture logs;
  const OrganizeResult result = io.run(organizer->organize(intent, proxy.base_url() + "///"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (LlmOrganizeResponse{.text = "整理好的文本", .prompt_version = "v2", .provider = "qwen"}));

  const auto requests = proxy.requests("POST", "/rewrite");
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/rewrite");
  EXPECT_EQ(requests[0].header("X-Voice-Token"), "machine-token");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, common::json::dump(to_json(intent)));
  EXPECT_TRUE(logs.contains("[organizer] 整理完成: provider=qwen, version=v2, profile=unknown, duration=0ms, "
                            "text_len=18, fallback=false, output_kind=none, has_card=false"));
}

TEST_F(HttpOrganizerTest, SignedInUserTokenIsSentAsBearer) {
  auto signed_in = std::const_pointer_cast<http::ProxyCredentials>(credentials);
  signed_in->set_proxy_user_token("user-token");
  script({TestResponse::json(std::string(kGoodReply))});
  ASSERT_TRUE(with_timeout(3000, false).has_value());
  EXPECT_EQ(proxy.requests("POST", "/rewrite").at(0).header("Authorization"), "Bearer user-token");
}

TEST_F(HttpOrganizerTest, CardReplyKeepsAValidCard) {
  script({TestResponse::json(
      R"({"text":"t","output_kind":"card","duration_ms":42,"prompt_profile":"long","fallback_kind":"k",)"
      R"("result_card":{"card_kind":"long_organize","body":"正文","outline":["一"],"next_steps":["二"]}})")});
  testing::LogCapture logs;
  const OrganizeResult result = with_timeout(5000, false);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->output_kind, "card");
  ASSERT_TRUE(result->result_card.has_value());
  EXPECT_EQ(result->result_card->next_steps, std::vector<std::string>{"二"});
  EXPECT_TRUE(logs.contains("[organizer] LLM product fallback: fallback_kind_present=true, error_code_present=false"));
  EXPECT_TRUE(logs.contains("[organizer] 整理完成: provider=unknown, version=unknown, profile=long, duration=42ms, "
                            "text_len=1, fallback=true, output_kind=card, has_card=true"));
}

TEST_F(HttpOrganizerTest, FailuresGiveTheirErrorTextsAndRetryOnlyWhenRetryable) {
  struct Case {
    std::string name;
    TestResponse first;
    std::string error;  // of the first attempt, with retry not allowed
    bool retried;       // with retry allowed
  };
  const std::string body_400 = R"({"error":"用户的话"})";
  const std::string body_502 = R"({"x":"用户的话"})";
  const std::vector<Case> cases = {
      {"502", TestResponse::json(body_502, 502),
       "ERR_LLM_003: /rewrite upstream failure: status=502, payload_len=" + std::to_string(body_502.size()), true},
      {"400", TestResponse::json(body_400, 400),
       "ERR_LLM_003: /rewrite upstream failure: status=400, payload_len=" + std::to_string(body_400.size()), false},
      {"429", TestResponse::text("", 429), "ERR_LLM_003: /rewrite upstream failure: status=429, payload_len=0", false},
      {"no text", TestResponse::json(R"({"provider":"p"})"), "ERR_LLM_002: /rewrite 返回空文本", false},
      {"empty text", TestResponse::json(R"({"text":""})"), "ERR_LLM_002: /rewrite 返回空文本", false},
      {"array", TestResponse::json(R"(["用户的话"])"),
       "ERR_LLM_002: 响应解析失败: invalid type: expected struct RewriteResponse", false},
      {"negative duration", TestResponse::json(R"({"text":"用户的话","duration_ms":-1})"),
       "ERR_LLM_002: 响应解析失败: invalid type for field `duration_ms`: expected a non-negative integer", false},
      {"broken", TestResponse::json(R"({"text":"用户的话")"), "ERR_LLM_002: 响应解析失败: unexpected end of input at byte 23",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto scripted = script({c.first});
      EXPECT_EQ(testing::error_of(with_timeout(3000, false)), c.error);
      EXPECT_EQ(scripted->calls(), 1U);
    }
    {
      auto scripted = script({c.first, TestResponse::json(std::string(kGoodReply))});
      const OrganizeResult result = with_timeout(3000, true);
      EXPECT_EQ(scripted->calls(), c.retried ? 2U : 1U);
      if (c.retried) {
        EXPECT_TRUE(result.has_value());
      } else {
        EXPECT_EQ(testing::error_of(result), c.error);
      }
    }
  }
}

TEST_F(HttpOrganizerTest, ATimeoutIsRetriedAfterThePauseWithAtLeast8000Ms) {
  auto scripted = script({TestResponse::stalled(), TestResponse::json(std::string(kGoodReply))});
  testing::LogCapture logs;
  // Long enough for the first request to reach the server on a loaded machine: one that timed out on
  // the way would leave the stalled answer to the retry.
  const std::optional<OrganizeResult> bounded = with_timeout_within_bound(300, true);
  ASSERT_TRUE(bounded.has_value()) << testing::kDeadlineLost;
  const OrganizeResult& result = *bounded;
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, "整理好的文本");
  EXPECT_EQ(scripted->calls(), 2U);
  EXPECT_EQ(timers.asked(), std::vector<std::chrono::milliseconds>{150ms});
  EXPECT_TRUE(logs.contains("[organizer] /rewrite 重试 attempt=2 timeout_ms=8000"));
}

TEST_F(HttpOrganizerTest, ARetryKeepsALongerLimit) {
  script({TestResponse::json("{}", 503), TestResponse::json(std::string(kGoodReply))});
  testing::LogCapture logs;
  ASSERT_TRUE(with_timeout(13000, true).has_value());
  EXPECT_TRUE(logs.contains("[organizer] /rewrite 重试 attempt=2 timeout_ms=13000"));
}

TEST_F(HttpOrganizerTest, WithoutRetryATimeoutReturnsAtOnce) {
  auto scripted = script({TestResponse::stalled()});
  // Long enough for the request to reach the server on a loaded machine.
  EXPECT_EQ(with_timeout_within_bound(300, false),
            std::optional<OrganizeResult>(std::unexpected(std::string("ERR_LLM_001: /rewrite 请求超时 (300ms)"))))
      << testing::kDeadlineLost;
  EXPECT_EQ(scripted->calls(), 1U);
  EXPECT_TRUE(timers.asked().empty());
}

TEST_F(HttpOrganizerTest, TheSecondAttemptsFailureIsTheResultAndThereIsNoThird) {
  auto scripted = script({TestResponse::json("{}", 500), TestResponse::json("{}", 500)});
  EXPECT_EQ(with_timeout(3000, true),
            std::unexpected(std::string("ERR_LLM_003: /rewrite upstream failure: status=500, payload_len=2")));
  EXPECT_EQ(scripted->calls(), 2U);
}

TEST_F(HttpOrganizerTest, AnUnreachableServiceIsRetriedThenReported) {
  const testing::RefusedPort refused;
  EXPECT_EQ(with_timeout(3000, true, refused.base_url()), std::unexpected(std::string("ERR_LLM_003: 代理服务不可达")));
  EXPECT_EQ(timers.asked().size(), 1U);
}

TEST_F(HttpOrganizerTest, AServiceFallbackIsRetriedAndKeptAsTheReserveAnswer) {
  const std::string fallback = R"({"text":"兜底文本","error_code":"ERR_LLM_001","fallback_kind":"timeout"})";
  {
    // The second attempt cannot reach the service: the server is gone by then.
    auto scripted = script({TestResponse::json(fallback)});
    timers.on_sleep = [this] { proxy.server().stop(); };
    const OrganizeResult result = with_timeout(3000, true);
    timers.on_sleep = nullptr;
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->text, "兜底文本");
    EXPECT_EQ(result->error_code, "ERR_LLM_001");
    EXPECT_EQ(scripted->calls(), 1U);
  }
}

TEST_F(HttpOrganizerTest, AServiceFallbackIsRetriedOnceAndTheRetryDecides) {
  const std::string fallback = R"({"text":"兜底文本","error_code":"ERR_LLM_003","fallback_kind":"timeout"})";
  {
    auto both = script({TestResponse::json(fallback), TestResponse::json(fallback)});
    const OrganizeResult twice = with_timeout(3000, true);
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->error_code, "ERR_LLM_003");
    EXPECT_EQ(both->calls(), 2U);
  }
  {
    auto scripted = script({TestResponse::json(fallback), TestResponse::json(std::string(kGoodReply))});
    const OrganizeResult result = with_timeout(3000, true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, "整理好的文本");
    EXPECT_EQ(result->error_code, std::nullopt);
    EXPECT_EQ(scripted->calls(), 2U);
  }
  {
    // The second attempt fails: the reserve answer stands.
    auto scripted = script({TestResponse::json(fallback), TestResponse::json("{}", 502)});
    const OrganizeResult result = with_timeout(3000, true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, "兜底文本");
    EXPECT_EQ(result->fallback_kind, "timeout");
    EXPECT_EQ(scripted->calls(), 2U);
  }
  {
    // Without retry the fallback reply is the answer.
    auto scripted = script({TestResponse::json(fallback)});
    EXPECT_EQ(with_timeout(2000, false)->text, "兜底文本");
    EXPECT_EQ(scripted->calls(), 1U);
  }
}

TEST(RewriteAttemptOutcome, TransportFailuresMapToTheirCodes) {
  // Literals only: the error is built in the loop. A table of strings built in a list makes g++ 12 warn
  // of uninitialised strings in the list's clean-up.
  struct Case {
    http::HttpErrorKind kind;
    std::string_view message;
    std::optional<unsigned> status;
    std::string_view text;
    bool retryable;
  };
  const std::vector<Case> cases = {
      {http::HttpErrorKind::Timeout, "connect timed out", std::nullopt, "ERR_LLM_001: /rewrite 请求超时 (4300ms)", true},
      {http::HttpErrorKind::Connect, "connection refused", std::nullopt, "ERR_LLM_003: 代理服务不可达", true},
      {http::HttpErrorKind::Request, "bad address", std::nullopt, "ERR_LLM_003: /rewrite 请求失败: bad address", false},
      {http::HttpErrorKind::Body, "partial message", 200U, "ERR_LLM_002: 响应解析失败: the reply body could not be read",
       false},
      {http::HttpErrorKind::Timeout, "timeout", 200U, "ERR_LLM_002: 响应解析失败: reading the reply body timed out",
       false},
      {http::HttpErrorKind::Body, "partial message", 503U,
       "ERR_LLM_003: /rewrite upstream failure: status=503, payload_len=0", true},
      {http::HttpErrorKind::Timeout, "timeout", 404U, "ERR_LLM_003: /rewrite upstream failure: status=404, payload_len=0",
       false},
  };
  for (const Case& c : cases) {
    const http::HttpError error{c.kind, std::string(c.message), c.status};
    EXPECT_EQ(organizer::attempt_outcome(std::unexpected(error), 4300),
              std::unexpected(HttpOrganizer::AttemptError{std::string(c.text), c.retryable}))
        << c.message;
  }
}

}  // namespace
}  // namespace talvoro::core
