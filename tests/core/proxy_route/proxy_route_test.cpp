#include "core/proxy_route/proxy_route.hpp"

#include <gtest/gtest.h>

#include "support/fake_environment.hpp"
#include "support/log_capture.hpp"

namespace talvoro::core {
namespace {
using talvoro::testing::fake_environment;

const RegionDefaults kDefaults{"https://cn.voice.test/api", "https://intl.voice.test"};

ProxyRoute route(std::string_view build_region, std::map<std::string, std::string, std::less<>> env = {}) {
  return ProxyRoute(build_region, kDefaults, fake_environment(std::move(env)));
}

TEST(ProxyRoute, BuildRegionIsCnOnlyForTrimmedCn) {
  EXPECT_EQ(route("cn").active_route_region(), RouteRegion::Cn);
  EXPECT_EQ(route(" cn\n").active_route_region(), RouteRegion::Cn);
  EXPECT_EQ(route("intl").active_route_region(), RouteRegion::Intl);
  EXPECT_EQ(route("CN").active_route_region(), RouteRegion::Intl);
  EXPECT_EQ(route("").active_route_region(), RouteRegion::Intl);
}

TEST(ProxyRoute, RegionBaseUrlsComeFromNonBlankVariablesElseDefaults) {
  const auto given = route("cn", {{"PROXY_URL_CN", "  http://127.0.0.1:9000/api  "}, {"PROXY_URL_INTL", " \t"}});
  EXPECT_EQ(given.region_base_url(RouteRegion::Cn), "http://127.0.0.1:9000/api");
  EXPECT_EQ(given.region_base_url(RouteRegion::Intl), "https://intl.voice.test");
}

TEST(ProxyRoute, VoiceBaseUrlIsTheGivenProxyUrlElseTheActiveDefault) {
  EXPECT_EQ(route("cn").voice_base_url(), "https://cn.voice.test/api");
  EXPECT_EQ(route("intl").voice_base_url(), "https://intl.voice.test");
  EXPECT_EQ(route("intl", {{"PROXY_URL", " http://127.0.0.1:8080/ "}}).voice_base_url(), "http://127.0.0.1:8080/");
  EXPECT_EQ(route("intl", {{"PROXY_URL", "   "}}).voice_base_url(), "https://intl.voice.test");
}

TEST(ProxyRoute, RegionOfUrl) {
  const auto cn_with_slash = route("cn", {{"PROXY_URL_CN", "https://cn.voice.test/api/"}});
  const auto plain = route("cn");
  struct Case {
    const ProxyRoute& route;
    std::string_view url;
    std::optional<RouteRegion> region;
  };
  const Case cases[] = {
      {plain, "wss://cn.voice.test/api/asr/stream", RouteRegion::Cn},
      {plain, "  https://cn.voice.test/api  ", RouteRegion::Cn},
      {plain, "https://cn.voice.test/api?x=1", RouteRegion::Cn},
      {plain, "https://cn.voice.test/apix", std::nullopt},
      {plain, "ws://intl.voice.test/asr", std::nullopt},
      {plain, "wss://intl.voice.test/asr/stream", RouteRegion::Intl},
      {plain, "https://intl.voice.test", RouteRegion::Intl},
      {plain, "https://elsewhere.test/api", std::nullopt},
      {cn_with_slash, "https://cn.voice.test/api/rewrite", RouteRegion::Cn},
      {cn_with_slash, "https://cn.voice.test/api", RouteRegion::Cn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.route.region_of_url(c.url), c.region) << c.url;
  }
}

TEST(ProxyRoute, ApplyRegionEndpointSetsTheRegionEndpointAndLogsItSanitised) {
  talvoro::testing::LogCapture log;
  auto cn = route("cn", {{"PROXY_URL", "  "}, {"PROXY_URL_CN", "https://user:pw@127.0.0.1:8443/api?k=v"}});
  cn.apply_region_proxy_endpoint("");
  EXPECT_EQ(cn.voice_base_url(), "https://user:pw@127.0.0.1:8443/api?k=v");
  EXPECT_EQ(cn.resolve_rewrite_proxy_url(), "https://user:pw@127.0.0.1:8443/api?k=v");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[bootstrap] 按区 endpoint: region=cn → PROXY_URL(sanitized)=https://127.0.0.1:8443"});
}

TEST(ProxyRoute, StaleStoredRegionIsLoggedAndIgnored) {
  talvoro::testing::LogCapture log;
  auto cn = route("cn");
  cn.apply_region_proxy_endpoint(" intl ");
  EXPECT_EQ(cn.voice_base_url(), "https://cn.voice.test/api");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[bootstrap] E1 锁区自愈：忽略陈旧 region 偏好 intl（有效区恒=构建区 cn）",
                             "[bootstrap] 按区 endpoint: region=cn → PROXY_URL(sanitized)=https://cn.voice.test",
                         }));
  log.clear();
  route("cn").apply_region_proxy_endpoint("eu");
  route("intl").apply_region_proxy_endpoint("intl");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[bootstrap] 按区 endpoint: region=cn → PROXY_URL(sanitized)=https://cn.voice.test",
                             "[bootstrap] 按区 endpoint: region=intl → PROXY_URL(sanitized)=https://intl.voice.test",
                         }));
}

TEST(ProxyRoute, GivenProxyUrlStaysAndIsNotResolvedByRegion) {
  talvoro::testing::LogCapture log;
  auto intl = route("intl", {{"PROXY_URL", "http://127.0.0.1:7000"}});
  intl.apply_region_proxy_endpoint("cn");
  EXPECT_EQ(intl.voice_base_url(), "http://127.0.0.1:7000");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[bootstrap] PROXY_URL 已显式设置（dev 覆盖），跳过按区解析"});
}

TEST(ProxyRoute, RewriteProxyUrlFallsBackToTheCnDefaultInAnyBuild) {
  EXPECT_EQ(route("intl").resolve_rewrite_proxy_url(), "https://cn.voice.test/api");
}

TEST(ProxyRoute, SanitizedEndpointKeepsSchemeHostAndExplicitPortOnly) {
  struct Case {
    std::string_view url;
    std::string_view shown;
  };
  const Case cases[] = {
      {"https://user:secret@Voice.Example:8443/api?token=x#f", "https://voice.example:8443"},
      {"https://voice.example:443/api", "https://voice.example"},
      {"http://127.0.0.1:80", "http://127.0.0.1"},
      {"http://[::1]:9000/x", "http://[::1]:9000"},
      {"mailto:someone", "mailto://<no-host>"},
      {"not a url", "<unparseable>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitized_endpoint(c.url), c.shown) << c.url;
  }
}

TEST(ProxyRoute, SanitizedAddressAddsThePathButNeverTheQueryOrUserInformation) {
  struct Case {
    std::string_view url;
    std::string_view shown;
  };
  const Case cases[] = {
      {"wss://user:secret@Voice.Example:443/api/asr/stream?token=x#f", "wss://voice.example/api/asr/stream"},
      {"ws://127.0.0.1:9000/asr/stream?trace=1", "ws://127.0.0.1:9000/asr/stream"},
      {"https://voice.example", "https://voice.example"},
      {"not a url", "<unparseable>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitized_address(c.url), c.shown) << c.url;
  }
}

}  // namespace
}  // namespace talvoro::core
