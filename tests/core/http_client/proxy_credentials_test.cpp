#include "core/http_client/proxy_credentials.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http_client/http_client.hpp"
#include "support/fake_environment.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace talvoro::core::http {
namespace {
using ::testing::ElementsAre;
using talvoro::testing::fake_environment;

const RegionDefaults kDefaults{"https://cn.voice.test/api", "https://intl.voice.test"};

std::shared_ptr<const ProxyRoute> route(std::string_view build_region) {
  return std::make_shared<ProxyRoute>(build_region, kDefaults, fake_environment({}));
}

TEST(MachineTokens, BuildTimeValueWinsOverTheEnvironment) {
  const auto env = fake_environment({{"VOICE_PROXY_TOKEN", " env-fake "}, {"AGENT_PROXY_TOKEN", "  "}});
  EXPECT_EQ(resolve_machine_token("  build-fake ", "VOICE_PROXY_TOKEN", env), "build-fake");
  EXPECT_EQ(resolve_machine_token("   ", "VOICE_PROXY_TOKEN", env), "env-fake");
  EXPECT_EQ(resolve_machine_token("", "AGENT_PROXY_TOKEN", env), std::nullopt);
  EXPECT_EQ(resolve_machine_token("", "VOICE_PROXY_TOKEN_CN", env), std::nullopt);

  deployment::DeploymentSettings build{};
  build.agent_proxy_token = "agent-build-fake";
  const auto tokens = MachineTokens::resolve(
      build, fake_environment({{"VOICE_PROXY_TOKEN_CN", "cn-fake"}, {"AGENT_PROXY_TOKEN", "agent-env-fake"}}));
  EXPECT_EQ(tokens.voice_token_legacy, std::nullopt);
  EXPECT_EQ(tokens.voice_token_cn, "cn-fake");
  EXPECT_EQ(tokens.voice_token_intl, std::nullopt);
  EXPECT_EQ(tokens.agent_proxy_token, "agent-build-fake");
}

TEST(ProxyCredentials, VoiceTokenFollowsTheRegionOfTheAddress) {
  const std::optional<std::string> none;
  struct Case {
    std::string_view build;
    MachineTokens tokens;
    std::string_view url;
    std::optional<std::string> token;
  };
  const MachineTokens all{"legacy", "cn", "intl", none};
  const MachineTokens legacy_only{"legacy", none, none, none};
  const MachineTokens regional_only{none, "cn", "intl", none};
  const Case cases[] = {
      {"cn", all, "wss://cn.voice.test/api/asr/stream", "cn"},
      {"cn", all, "https://intl.voice.test/rewrite", "intl"},
      {"cn", legacy_only, "https://intl.voice.test/rewrite", "legacy"},
      {"cn", all, "http://127.0.0.1:9/rewrite", "legacy"},
      {"cn", regional_only, "http://127.0.0.1:9/rewrite", "cn"},
      {"intl", regional_only, "http://127.0.0.1:9/rewrite", "intl"},
      {"intl", MachineTokens{}, "https://cn.voice.test/api/asr", none},
  };
  for (const auto& c : cases) {
    const ProxyCredentials credentials(route(c.build), c.tokens);
    EXPECT_EQ(credentials.voice_token_for_url(c.url), c.token) << c.build << " " << c.url;
  }
}

TEST(ProxyCredentials, UserTokenIsTrimmedAndDrivesTheAuthedFlag) {
  ProxyCredentials credentials(route("cn"), MachineTokens{});
  EXPECT_FALSE(credentials.voice_gate_refuses_recording());  // not ready yet
  credentials.mark_voice_gate_ready(false);
  EXPECT_TRUE(credentials.voice_gate_refuses_recording());

  credentials.set_proxy_user_token("  fake-user  ");
  EXPECT_EQ(credentials.proxy_user_token(), "fake-user");
  EXPECT_TRUE(credentials.voice_gate_authed());
  EXPECT_FALSE(credentials.voice_gate_refuses_recording());

  credentials.set_proxy_user_token("   ");
  EXPECT_EQ(credentials.proxy_user_token(), std::nullopt);
  EXPECT_FALSE(credentials.voice_gate_authed());
  EXPECT_TRUE(credentials.voice_gate_refuses_recording());

  credentials.set_proxy_user_token("fake-user");
  credentials.set_proxy_user_token(std::nullopt);
  EXPECT_TRUE(credentials.voice_gate_refuses_recording());
  EXPECT_TRUE(credentials.voice_gate_ready());
}

class VoiceHeadersTest : public ::testing::Test {
 protected:
  talvoro::testing::TestRequest send_through(const ProxyCredentials& credentials) {
    const std::string url = server.base_url() + "/rewrite";
    auto client = HttpClient::create(io.executor());
    EXPECT_TRUE(client.has_value());
    const auto request = credentials.with_voice_token(HttpRequest::post(url, "{}", "application/json"), url);
    const auto answer = io.run(client->send(request));
    EXPECT_TRUE(answer.has_value());
    const auto requests = server.requests();
    EXPECT_FALSE(requests.empty());
    return requests.back();
  }

  talvoro::testing::IoThread io;
  talvoro::testing::TestServer server;
};

TEST_F(VoiceHeadersTest, RequestsCarryTheMachineAndUserTokens) {
  server.route("POST", "/rewrite", [](const auto&) { return talvoro::testing::TestResponse::json("{}"); });
  talvoro::testing::LogCapture log;
  ProxyCredentials credentials(route("cn"), MachineTokens{"fake-legacy", std::nullopt, std::nullopt, std::nullopt});
  credentials.set_proxy_user_token("fake-user");

  const auto received = send_through(credentials);
  EXPECT_THAT(received.header_names(),
              ElementsAre("host", "content-type", "x-voice-token", "authorization", "content-length"));
  EXPECT_EQ(received.header("x-voice-token"), "fake-legacy");
  EXPECT_EQ(received.header("authorization"), "Bearer fake-user");
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("fake-"), std::string::npos) << line;
  }
}

TEST_F(VoiceHeadersTest, NoTokensMeansNoTokenHeaders) {
  server.route("POST", "/rewrite", [](const auto&) { return talvoro::testing::TestResponse::json("{}"); });
  ProxyCredentials credentials(route("cn"), MachineTokens{});
  credentials.set_proxy_user_token("  ");

  const auto received = send_through(credentials);
  EXPECT_THAT(received.header_names(), ElementsAre("host", "content-type", "content-length"));
}

TEST(ProxyCredentials, HeadersAreMarkedSensitive) {
  ProxyCredentials credentials(route("cn"), MachineTokens{"fake-legacy", std::nullopt, std::nullopt, std::nullopt});
  credentials.set_proxy_user_token("fake-user");
  const auto request = credentials.with_voice_token(HttpRequest::get("https://cn.voice.test/api/asr"),
                                                    "https://cn.voice.test/api/asr");
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_TRUE(request.headers[0].sensitive);
  EXPECT_TRUE(request.headers[1].sensitive);
  EXPECT_EQ(describe(request).find("fake-"), std::string::npos);
}

}  // namespace
}  // namespace talvoro::core::http
