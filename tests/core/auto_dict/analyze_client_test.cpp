/*
 * Checks the exchange that asks a server whether a user's correction should become a dictionary
 * entry. The request writer, the reply reader and the mapping of failures to classes are first
 * tested alone on literal JSON and hand-made HTTP results. The fixture then runs the whole call
 * against a fake proxy, where the same pieces work together. The last test covers the step after a
 * positive verdict: choosing an alias that the edit really removed from the text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "core/auto_dict_analyze_client/analyze_call.hpp"
#include "core/auto_dict_analyze_client/analyze_request.hpp"
#include "core/auto_dict_analyze_client/analyze_response.hpp"
#include "core/auto_dict_analyze_client/learned_alias.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"

namespace talvoro::core {
namespace {

namespace client = auto_dict_analyze_client;

// Both cursor texts stay unset here. The JSON test relies on that for its first comparison, and
// the call test serializes a second copy to know which body to expect.
AnalyzeRequest sample_request() {
  return AnalyzeRequest{.trace_id = "trace-1",
                        .app_name = "微信",
                        .window_title = "文件传输助手",
                        .original_inserted_text = "我在用叉特GPT",
                        .current_input_text = "我在用ChatGPT",
                        .trigger_reason = "keyboard_send_intent"};
}

// The comparison is on the dumped text, so the order of the keys counts: the cursor keys belong
// between current_input_text and trigger_reason. An unset cursor text drops its key, while an
// empty one is known and is written as "".
TEST(AnalyzeRequestJson, KeysInOrderAndUnknownCursorTextsLeftOut) {
  AnalyzeRequest request = sample_request();
  EXPECT_EQ(common::json::dump(to_json(request)),
            R"({"trace_id":"trace-1","app_name":"微信","window_title":"文件传输助手",)"
            R"("original_inserted_text":"我在用叉特GPT","current_input_text":"我在用ChatGPT",)"
            R"("trigger_reason":"keyboard_send_intent"})");
  request.cursor_before = "";
  request.cursor_after = "后";
  EXPECT_EQ(common::json::dump(to_json(request)),
            R"({"trace_id":"trace-1","app_name":"微信","window_title":"文件传输助手",)"
            R"("original_inserted_text":"我在用叉特GPT","current_input_text":"我在用ChatGPT","cursor_before":"",)"
            R"("cursor_after":"后","trigger_reason":"keyboard_send_intent"})");
}

// The reply may be an object or an array in the order learn, term, aliases, confidence,
// reason_code. Apart from learn, a field that is absent, null or cut off the end of the array
// takes its default: no term, no aliases, confidence 0, no reason. Unknown keys such as `more` are
// skipped along with their nested values.
TEST(AnalyzeResponseReader, ObjectAndArrayForms) {
  struct Case {
    std::string body;
    AnalyzeResponse expected;
  };
  const std::vector<Case> cases = {
      {R"({"learn":true,"term":"ChatGPT","aliases":["叉特GPT","x"],"confidence":0.9,"reason_code":"asr_fix","more":{"a":1,"b":[1,1]}})",
       {true, "ChatGPT", {"叉特GPT", "x"}, 0.9F, "asr_fix"}},
      {R"({"learn":false})", {false, std::nullopt, {}, 0.0F, std::nullopt}},
      {R"({"learn":true,"term":null,"aliases":null,"confidence":null,"reason_code":null})",
       {true, std::nullopt, {}, 0.0F, std::nullopt}},
      {R"([true,"ChatGPT",["叉特"],0.75,"r"])", {true, "ChatGPT", {"叉特"}, 0.75F, "r"}},
      {R"([true])", {true, std::nullopt, {}, 0.0F, std::nullopt}},
      {R"([false,"t"])", {false, "t", {}, 0.0F, std::nullopt}},
  };
  for (const Case& c : cases) {
    const auto read = client::read_analyze_response(c.body);
    // Stops the test here on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.body;
  }
}

// Errors may name a field of the format but not repeat content of the reply, which can hold the
// user's text. Duplicate keys are refused even inside an ignored value, and there the message
// leaves out the key, because that name comes from the reply. Arrays of length 0 and 6 fall
// outside the accepted one to five elements.
TEST(AnalyzeResponseReader, RefusalsNeverQuoteTheReply) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"term":"秘密"})", "missing field `learn`"},
      {R"({"learn":true,"learn":false})", "duplicate field `learn`"},
      {R"({"learn":true,"term":"秘密","term":"秘密"})", "duplicate field `term`"},
      {R"({"learn":true,"more":{"秘密":1,"秘密":2}})", "duplicate field"},
      {R"({"learn":"秘密"})", "invalid type for field `learn`: expected a boolean"},
      {R"({"learn":true,"term":["秘密"]})", "invalid type for field `term`: expected a string"},
      {R"({"learn":true,"aliases":"秘密"})", "invalid type for field `aliases`: expected a sequence of strings"},
      {R"({"learn":true,"aliases":[1]})", "invalid type for field `aliases`: expected a sequence of strings"},
      {R"({"learn":true,"confidence":"秘密"})", "invalid type for field `confidence`: expected a number"},
      {R"("秘密")", "invalid type: expected struct AnalyzeResponse"},
      {R"([])", "invalid length 0, expected struct AnalyzeResponse with 5 elements"},
      {R"([true,null,[],0,null,"秘密"])", "invalid length 6, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    const auto read = client::read_analyze_response(c.body);
    ASSERT_FALSE(read.has_value()) << c.body;
    EXPECT_EQ(read.error(), c.error) << c.body;
    // Kept apart from the equality check, so that an expected message which itself quotes the
    // reply would still fail.
    EXPECT_EQ(read.error().find("秘密"), std::string::npos) << read.error();
  }
}

// The status is judged before the body: the 500 reply carries JSON that would parse, yet counts as
// http_status. A body that breaks off and a complete body that is not JSON share the class
// bad_response, although the first arrives as a transport error and the second as a 200 reply.
TEST(AnalyzeOutcome, FailureClasses) {
  struct Case {
    http::HttpResult result;
    std::string err_class;
  };
  const std::vector<Case> cases = {
      {std::unexpected(http::HttpError{http::HttpErrorKind::Timeout, "read timed out", std::nullopt}), "http_timeout"},
      {std::unexpected(http::HttpError{http::HttpErrorKind::Connect, "refused", std::nullopt}), "http_connect"},
      {std::unexpected(http::HttpError{http::HttpErrorKind::Body, "partial", 200U}), "bad_response"},
      {std::unexpected(http::HttpError{http::HttpErrorKind::Request, "bad url", std::nullopt}), "other"},
      {http::HttpResponse{500, {}, R"({"learn":true})"}, "http_status"},
      {http::HttpResponse{200, {}, "not json"}, "bad_response"},
  };
  for (const Case& c : cases) {
    const auto outcome = client::analyze_outcome_of(c.result);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().err_class, c.err_class);
  }
}

class AnalyzeCallTest : public ::testing::Test {
 protected:
  // Runs one complete call and blocks until the coroutine has finished on the I/O thread. The
  // route gets an empty fake environment, so variables on the test machine cannot change the
  // result. Of the tokens only the machine token is set, and it is the one the test looks for in
  // the X-Voice-Token header.
  client::AnalyzeOutcome call(std::string base_url) {
    const http::ProxyCredentials credentials(
        std::make_shared<ProxyRoute>("cn", RegionDefaults{"https://cn.voice.test", "https://intl.voice.test"},
                                     testing::fake_environment({})),
        http::MachineTokens{"machine-token", std::nullopt, std::nullopt, std::nullopt});
    return io.run(client::call_analyze(io.executor(), credentials, std::move(base_url), sample_request()));
  }

  testing::FakeVoiceProxy proxy;
  testing::IoThread io;
};

TEST_F(AnalyzeCallTest, PostsTheRequestAndReadsTheVerdict) {
  proxy.reply("POST", "/auto-dictionary/analyze",
              {testing::FakeReply::json(R"({"learn":true,"term":"ChatGPT","aliases":["叉特GPT"],"confidence":0.92})")});
  // The two extra slashes must be dropped when the path is joined on, or the target checked below
  // would start with "///".
  const auto outcome = call(proxy.base_url() + "//");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().detail;
  EXPECT_EQ(outcome->term, "ChatGPT");
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].target, "/auto-dictionary/analyze");
  EXPECT_EQ(requests[0].header("X-Voice-Token"), "machine-token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Compares with a second serialization of the same sample, so the body on the wire is exactly
  // what the JSON test has checked.
  EXPECT_EQ(requests[0].body, common::json::dump(to_json(sample_request())));
}

// A server that answers with 503 and a port that accepts no connection must stay distinguishable,
// so each has its own class.
TEST_F(AnalyzeCallTest, StatusAndUnreachableFailures) {
  proxy.reply("POST", "/auto-dictionary/analyze", {testing::FakeReply::json("{}", 503)});
  EXPECT_EQ(call(proxy.base_url()).error().err_class, "http_status");
  const testing::RefusedPort refused;
  EXPECT_EQ(call(refused.base_url()).error().err_class, "http_connect");
}

// The verdict has three forms: the trimmed alias when it can be learned, an empty string when
// there is no usable alias, and an error naming the broken rule. An alias must occur in the
// original text and be gone from the current one, and the term must be in the current one. "GPT"
// fails because it still occurs inside "ChatGPT". In the last case alias and term are the same
// word, so the alias is necessarily still there.
TEST(LearnedAlias, AcceptsOnlyAnAliasTheEditRemoved) {
  struct Case {
    std::string name;
    std::vector<std::string> aliases;
    std::string original;
    std::string current;
    std::expected<std::string, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the edit replaced the alias", {" 叉特GPT ", "other"}, "我在用叉特GPT", "我在用ChatGPT", std::string("叉特GPT")},
      {"no alias", {}, "我在用叉特GPT", "我在用ChatGPT", std::string()},
      {"blank alias", {" \u3000"}, "我在用叉特GPT", "我在用ChatGPT", std::string()},
      {"alias never inserted", {"的"}, "我在用叉特GPT", "我在用ChatGPT", std::unexpected(std::string("alias_not_in_original"))},
      {"alias still in the text", {"GPT"}, "我在用叉特GPT", "我在用ChatGPT", std::unexpected(std::string("alias_in_current"))},
      {"term not in the text", {"叉特GPT"}, "我在用叉特GPT", "我在用别的", std::unexpected(std::string("term_not_in_current"))},
      {"alias equal to the term", {"ChatGPT"}, "ChatGPT", "ChatGPT!", std::unexpected(std::string("alias_in_current"))},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that the lines compared below come from this case alone.
    testing::LogCapture logs;
    // The term is passed with blanks around it and must still be found in "我在用ChatGPT", so it is
    // trimmed before the search. The braces hold trigger, app, candidate number, candidate count
    // and trace, where 1 and 3 are logged as candidate=1/3.
    const auto verdict = client::check_learned_alias(" ChatGPT ", c.aliases, c.original, c.current,
                                                     {"kbd_send", "WeChat", 1, 3, "trace-9"});
    EXPECT_EQ(verdict, c.expected) << c.name;
    // An empty verdict is an ordinary result and logs nothing, just like a learned alias. Only an
    // error writes a skip line, with its reason behind the prefix "alias_check_".
    if (!c.expected) {
      EXPECT_EQ(logs.lines(), std::vector<std::string>{"[auto_dict_skip] reason=alias_check_" + c.expected.error() +
                                                       " stage=presend trigger=kbd_send app=WeChat candidate=1/3 "
                                                       "trace=trace-9"})
          << c.name;
    } else {
      EXPECT_TRUE(logs.lines().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace talvoro::core
