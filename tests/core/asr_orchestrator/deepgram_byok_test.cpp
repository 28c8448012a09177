/*
 * Covers the parts of the bring-your-own-key path that need no network: building the listen URL,
 * reading the transcript out of a reply, and wording the failures. Expected strings are compared
 * in full, so parameter order and message wording are part of what is fixed here. The failure
 * texts must carry neither the address, the dictionary terms nor the payload itself, just its
 * status, class or length.
 */
#include "core/asr_orchestrator/deepgram_byok.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvoro::core {
namespace {
using ::testing::HasSubstr;
using ::testing::Not;

// The URL comparisons depend on this exact order; dictionary terms follow after it.
constexpr std::string_view kSettings =
    "model=nova-2&language=zh&punctuate=true&sample_rate=16000&encoding=linear16&channels=1";

TEST(DeepgramListenUrl, CarriesTheSettingsThenTheFirstFiftyTermsFormEncoded) {
  const auto plain = deepgram_listen_url("https://listen.test/v1/listen", {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, fmt::format("https://listen.test/v1/listen?{}", kSettings));

  // Each term gets the suffix ":2" before encoding, which shows up as %3A2. Spaces become "+", a
  // literal "+" becomes %2B, and "&" and "=" are escaped so that a term cannot start a new
  // parameter. Chinese text is escaped by UTF-8 byte, three per character here. The port stays in
  // place.
  const auto terms = deepgram_listen_url("https://listen.test:8443/v1/listen", {"张三", "Node js", "C++", "a&b=c"});
  ASSERT_TRUE(terms.has_value());
  EXPECT_EQ(*terms, fmt::format("https://listen.test:8443/v1/listen?{}&keyterm=%E5%BC%A0%E4%B8%89%3A2"
                                "&keyterm=Node+js%3A2&keyterm=C%2B%2B%3A2&keyterm=a%26b%3Dc%3A2",
                                kSettings));

  std::vector<std::string> sixty;
  for (int i = 0; i < 60; ++i) {
    sixty.push_back(fmt::format("t{}", i));
  }
  // Terms t0 to t49 are kept in their order and t50 to t59 are dropped without an error.
  const auto capped = deepgram_listen_url("https://listen.test/v1/listen", sixty);
  ASSERT_TRUE(capped.has_value());
  std::string expected_terms;
  for (int i = 0; i < 50; ++i) {
    expected_terms += fmt::format("&keyterm=t{}%3A2", i);
  }
  EXPECT_EQ(*capped, fmt::format("https://listen.test/v1/listen?{}{}", kSettings, expected_terms));

  // A query the deployment already gives is kept in front.
  EXPECT_EQ(deepgram_listen_url("https://listen.test/v1/listen?tier=x", {}).value_or(""),
            fmt::format("https://listen.test/v1/listen?tier=x&{}", kSettings));
}

TEST(DeepgramListenUrl, OnlyAnHttpsAddressIsAccepted) {
  // The rows are a wrong scheme, no scheme, no host, a space inside the scheme and an empty
  // address. Each gives the same message prefix, and neither the host nor the term may appear
  // behind it.
  for (const std::string_view address : {"http://listen.test/v1/listen", "listen.test/v1/listen", "https:///v1/listen",
                                         "ht tp://x", ""}) {
    const auto url = deepgram_listen_url(address, {"秘密词"});
    ASSERT_FALSE(url.has_value()) << address;
    EXPECT_THAT(url.error(), ::testing::StartsWith("[asr-byok] URL 构建失败: ")) << address;
    EXPECT_THAT(url.error(), Not(HasSubstr("秘密词")));
    EXPECT_THAT(url.error(), Not(HasSubstr("listen.test")));
  }
  // The scheme is matched without regard to case.
  EXPECT_TRUE(deepgram_listen_url("HTTPS://listen.test/v1/listen", {}).has_value());
}

TEST(ReadDeepgramTranscript, TakesTheFirstTranscriptOrClassifiesTheFailure) {
  struct Case {
    std::string_view body;
    std::optional<std::string> text;  // none: a failure of `failure`
    JsonParseClass failure = JsonParseClass::Data;
  };
  using enum JsonParseClass;
  // A missing or null "results", or a list with no entries, is a successful empty text. A
  // "results" object without "channels" is a Data failure, as are a null transcript and a repeated
  // key. The whole reply is checked even though the first transcript is the one returned:
  // "alternatives":7 in the second channel fails a reply whose first channel reads well. Input
  // that stops early is Eof, and text after the closing brace is Syntax.
  const Case cases[] = {
      {R"({"results":{"channels":[{"alternatives":[{"transcript":"你好","confidence":0.9},{"transcript":"x"}]},)"
       R"({"alternatives":[]}]},"metadata":{"request_id":"r"}})",
       "你好"},
      {R"({"results":{"channels":[]}})", ""},
      {R"({"results":{"channels":[{"alternatives":[]}]}})", ""},
      {R"({"results":{"channels":[{"alternatives":[{}]}]}})", ""},
      {R"({"results":null})", ""},
      {R"({})", ""},
      {R"({"results":{}})", std::nullopt, Data},
      {R"({"results":{"channels":[{}]}})", std::nullopt, Data},
      {R"({"results":{"channels":[{"alternatives":[{"transcript":null}]}]}})", std::nullopt, Data},
      {R"({"results":{"channels":[{"alternatives":[{"transcript":"a"}]},{"alternatives":7}]}})", std::nullopt, Data},
      {R"({"results":{"channels":[]},"results":{"channels":[]}})", std::nullopt, Data},
      {R"([])", std::nullopt, Data},
      {R"("text")", std::nullopt, Data},
      {R"(秘密 not json)", std::nullopt, Syntax},
      {R"({"results":{"channels":[{"alternatives":[{"transcript":"x"}]}]}} trailing)", std::nullopt, Syntax},
      {R"({"results":{"channels":[)", std::nullopt, Eof},
      {"", std::nullopt, Eof},
  };
  for (const auto& c : cases) {
    const auto read = read_deepgram_transcript(c.body);
    if (c.text) {
      ASSERT_TRUE(read.has_value()) << c.body;
      EXPECT_EQ(*read, *c.text) << c.body;
    } else {
      ASSERT_FALSE(read.has_value()) << c.body;
      EXPECT_EQ(read.error(), c.failure) << c.body;
    }
  }
}

TEST(DeepgramFailureTexts, NameStatusClassAndLengthsOnly) {
  // 401 and 403 are taken out of the 4xx range as "auth". The rows at 499, 500, 599 and 600 pin
  // the edges of the ranges, and whatever lies outside 4xx and 5xx is "upstream".
  const std::pair<unsigned, std::string_view> statuses[] = {{401, "auth"},   {403, "auth"},     {400, "client"},
                                                            {429, "client"}, {499, "client"},   {500, "server"},
                                                            {599, "server"}, {302, "upstream"}, {600, "upstream"},
                                                            {101, "upstream"}};
  for (const auto& [status, label] : statuses) {
    EXPECT_EQ(asr_byok_failure_message(status, 17),
              fmt::format("[asr-byok] Deepgram failure status={} class={} payload_len=17", status, label));
  }
  EXPECT_EQ(asr_invalid_response_message("asr-byok", JsonParseClass::Eof, 3),
            "[asr-byok] invalid response parse_class=Eof payload_len=3");
  EXPECT_EQ(asr_invalid_response_message("asr-http", JsonParseClass::Syntax, 0),
            "[asr-http] invalid response parse_class=Syntax payload_len=0");
}

}  // namespace
}  // namespace talvoro::core
