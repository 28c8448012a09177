#include "core/http_client/proxy_settings.hpp"

#include <gtest/gtest.h>

#include "support/fake_environment.hpp"
#include "support/log_capture.hpp"

namespace talvoro::core::http {
namespace {
using talvoro::testing::fake_environment;

TEST(ProxySettings, ReadsProxyAddressForms) {
  struct Case {
    std::string_view text;
    std::string host;
    std::uint16_t port;
    std::optional<std::string> authorization;
  };
  const Case cases[] = {
      {"http://proxy.corp:3128", "proxy.corp", 3128, std::nullopt},
      {"proxy.corp:8080", "proxy.corp", 8080, std::nullopt},
      {"  http://proxy.corp  ", "proxy.corp", 80, std::nullopt},
      {"http://[::1]:3128", "::1", 3128, std::nullopt},
      {"http://fake%20user:fake@proxy.corp:1", "proxy.corp", 1, "Basic ZmFrZSB1c2VyOmZha2U="},
  };
  for (const auto& c : cases) {
    const auto settings = ProxySettings::parse(c.text, "");
    ASSERT_TRUE(settings.has_value()) << c.text;
    const ProxyEndpoint* endpoint = settings->https_proxy_for("voice.example");
    ASSERT_NE(endpoint, nullptr) << c.text;
    EXPECT_EQ(endpoint->host, c.host) << c.text;
    EXPECT_EQ(endpoint->port, c.port) << c.text;
    EXPECT_EQ(endpoint->authorization, c.authorization) << c.text;
  }
  for (const std::string_view unusable : {"https://proxy.corp:443", "socks5://proxy.corp:1080", "http://", ""}) {
    EXPECT_FALSE(ProxySettings::parse(unusable, "").has_value()) << unusable;
  }
}

TEST(ProxySettings, NoProxyRulesMatchNamesBelowThemAddressesAndBlocks) {
  const auto settings =
      ProxySettings::parse("proxy.corp:3128", " example.com, .internal.test ,10.0.0.0/8, 192.168.1.7, [fd00::1], fe80::/10");
  ASSERT_TRUE(settings.has_value());
  struct Case {
    std::string_view host;
    bool direct;
  };
  const Case cases[] = {
      {"example.com", true},   {"api.EXAMPLE.com", true}, {"badexample.com", false}, {"example.com.evil", false},
      {"internal.test", true}, {"a.internal.test", true}, {"10.20.30.40", true},     {"11.0.0.1", false},
      {"192.168.1.7", true},   {"192.168.1.8", false},    {"fd00::1", true},         {"[fe80::2]", true},
      {"fd00::2", false},      {"voice.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings->https_proxy_for(c.host) == nullptr, c.direct) << c.host;
  }
  EXPECT_EQ(ProxySettings::parse("proxy.corp:3128", "*")->https_proxy_for("anything"), nullptr);
  EXPECT_EQ(ProxySettings().https_proxy_for("anything"), nullptr);
}

TEST(ProxySettings, FromEnvironmentPrefersHttpsProxyAndAppliesNoProxy) {
  const auto settings = ProxySettings::from_environment(fake_environment({
      {"HTTPS_PROXY", "http://upper.corp:1"},
      {"https_proxy", "http://lower.corp:2"},
      {"all_proxy", "http://all.corp:3"},
      {"NO_PROXY", "skip.example"},
  }));
  ASSERT_NE(settings.https_proxy_for("voice.example"), nullptr);
  EXPECT_EQ(settings.https_proxy_for("voice.example")->host, "lower.corp");
  EXPECT_EQ(settings.https_proxy_for("skip.example"), nullptr);

  const auto fallback = ProxySettings::from_environment(fake_environment({{"ALL_PROXY", "all.corp:3"}}));
  ASSERT_NE(fallback.https_proxy_for("voice.example"), nullptr);
  EXPECT_EQ(fallback.https_proxy_for("voice.example")->port, 3);

  EXPECT_EQ(ProxySettings::from_environment(fake_environment({{"https_proxy", "   "}})).https_proxy_for("x"), nullptr);
}

TEST(ProxySettings, UnusableProxyIsLoggedByVariableNameOnly) {
  talvoro::testing::LogCapture log;
  const auto settings =
      ProxySettings::from_environment(fake_environment({{"https_proxy", "https://user:fake-secret@proxy.corp"}}));
  EXPECT_EQ(settings.https_proxy_for("voice.example"), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "[http_client] 代理设置 https_proxy 无法使用（仅支持 http:// 代理），直连");
}

}  // namespace
}  // namespace talvoro::core::http
