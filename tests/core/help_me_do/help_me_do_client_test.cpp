/*
 * Tests the help-me-do client in the order a call runs: building the request JSON, reading the
 * reply, turning reply and status into an outcome, and mapping transport failures to error texts.
 * Those parts are checked as plain functions without a network. The fixture at the end runs the
 * whole call against a fake proxy to show that the parts are joined correctly. An outcome is
 * either an answer or an error string that starts with its code.
 */
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "core/help_me_do_client/help_me_do_call.hpp"
#include "core/help_me_do_client/help_me_do_request.hpp"
#include "core/help_me_do_client/help_me_do_response.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"

namespace talvoro::core {
namespace {

using namespace std::chrono_literals;
namespace client = help_me_do_client;

// Unset optional fields are left out, but context is written even when it is empty. Being set is
// what counts, not having content: an empty route_reasons list becomes [] and an empty
// window_title becomes an empty string.
TEST(HelpMeDoRequest, KeysInOrderAndAbsentOnesLeftOut) {
  HelpMeDoRequest bare{.trace_id = "trace-1", .task_id = "hmd-task-1", .instruction = "翻译一下"};
  EXPECT_EQ(common::json::dump(to_json(bare)),
            R"({"trace_id":"trace-1","task_id":"hmd-task-1","instruction":"翻译一下","context":{}})");

  HelpMeDoRequest full = bare;
  full.skill_hint = "text_generate";
  full.route_confidence = "high";
  full.route_reasons = std::vector<std::string>{};
  full.context.app_name = "Notes";
  full.context.window_title = "";
  full.context.text_items = std::vector<TextAttachmentDto>{
      {"sel-1", "selected_text", "selected_context", "hello", "2026-05-02T08:15:30.123Z"}};
  full.output = HelpMeDoOutput{.preferred_result = "text"};
  EXPECT_EQ(common::json::dump(to_json(full)),
            R"({"trace_id":"trace-1","task_id":"hmd-task-1","instruction":"翻译一下","skill_hint":"text_generate",)"
            R"("route_confidence":"high","route_reasons":[],"context":{"app_name":"Notes","window_title":"",)"
            R"("text_items":[{"id":"sel-1","source":"selected_text","role":"selected_context","text":"hello",)"
            R"("captured_at":"2026-05-02T08:15:30.123Z"}]},"output":{"preferred_result":"text"}})");

  // Up to here count was unset and therefore absent from the output object.
  full.output->count = 2;
  EXPECT_EQ(common::json::dump(to_json(*full.output)), R"({"preferred_result":"text","count":2})");
}

// The pattern accepts a version 4 UUID after sel-, with 4 as version digit and 8, 9, a or b as
// variant digit. The time ends in .123Z because the milliseconds are kept.
TEST(HelpMeDoRequest, SelectedTextItemHasFreshIdAndUtcMillisecondTime) {
  const auto at = std::chrono::system_clock::time_point{1'777'709'730'123ms};
  const TextAttachmentDto item = client::selected_text_attachment("选中", at);
  EXPECT_TRUE(std::regex_match(item.id, std::regex("sel-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(item.source, "selected_text");
  EXPECT_EQ(item.role, "selected_context");
  EXPECT_EQ(item.text, "选中");
  EXPECT_EQ(item.captured_at, "2026-05-02T08:15:30.123Z");
  EXPECT_NE(client::selected_text_attachment("x", at).id, item.id);
}

// Unknown fields are skipped, whatever their shape. Null counts as absent for text, duration_ms
// and model, so the second reply equals a default response, whose ok is false.
TEST(HelpMeDoResponse, ReadsFieldsNullsAndDefaults) {
  const auto full = client::read_response(
      R"({"ok":true,"text":" hi ","provider":"p","model":"m","duration_ms":12,"needs_card":true,)"
      R"("route_override_reason":"r","error_code":"E","message":"msg","extra":{"a":1,"b":[1,1]}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (HelpMeDoResponse{true, " hi ", "p", "m", 12, true, "r", "E", "msg"}));

  const auto nulls = client::read_response(R"({"ok":false,"text":null,"duration_ms":null,"model":null})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(*nulls, HelpMeDoResponse{});
}

// Error texts may name fields known to the reader but must not repeat content of the reply. A
// duplicate ok is therefore named, while the duplicate key inside extra is reported as just
// duplicate field. Null is refused for ok and needs_card, unlike for text.
TEST(HelpMeDoResponse, UnreadableRepliesNameTheFailureWithoutQuotingTheReply) {
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"text":"x"})", "missing field `ok`"},
      {R"({"ok":true,"ok":false})", "duplicate field `ok`"},
      {R"({"ok":true,"model":"a","model":"b"})", "duplicate field `model`"},
      {R"({"ok":true,"extra":{"secret":1,"secret":2}})", "duplicate field"},
      {R"({"ok":null})", "invalid type for field `ok`: expected a boolean"},
      {R"({"ok":"secret-yes"})", "invalid type for field `ok`: expected a boolean"},
      {R"({"ok":true,"needs_card":null})", "invalid type for field `needs_card`: expected a boolean"},
      {R"({"ok":true,"duration_ms":-5})", "invalid type for field `duration_ms`: expected an unsigned integer"},
      {R"({"ok":true,"duration_ms":1.5})", "invalid type for field `duration_ms`: expected an unsigned integer"},
      {R"({"ok":true,"text":42})", "invalid type for field `text`: expected a string"},
      {R"(["ok"])", "invalid type: expected struct HelpMeDoResponse"},
      {R"(<html>secret-token</html>)", "syntax error at byte 1"},
      {R"({"ok":tru secret})", "syntax error at byte 10"},
      {R"({"ok":true)", "unexpected end of input at byte 11"},
      {"{\"ok\":true,\"text\":\"\xff\"}", "invalid UTF-8 at byte 20"},
  };
  // Byte positions start at 1. In {"ok":tru secret} the literal breaks at the blank, which is byte
  // 10; {"ok":true has 10 bytes, so its end is reported at byte 11.
  for (const auto& c : cases) {
    const auto read = client::read_response(c.body);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error(), c.error) << c.body;
    // Several bodies contain the word secret as a marker, so any quoted part of them would show up
    // here.
    EXPECT_EQ(read.error().find("secret"), std::string::npos);
  }
}

// With ok true the status is ignored and the trimmed text decides: a blank one, even a full-width
// space, is an error. With ok false, text or else message becomes a fallback answer. If neither
// yields one, the error uses the reply's error_code, or ERR_HMD_100 without one. A status with no
// known phrase, such as 599, is shown as the bare number.
TEST(HelpMeDoResponse, OutcomeOfAReply) {
  struct Case {
    HelpMeDoResponse response;
    unsigned status;
    HelpMeDoOutcome outcome;
  };
  const Case cases[] = {
      {{.ok = true, .text = "  答案  "}, 200, HelpMeDoReplyAnswer{"答案", "unknown", "unknown", 0, false}},
      {{.ok = true, .text = "a", .provider = "qwen", .model = "q1", .duration_ms = 30, .needs_card = true},
       500,
       HelpMeDoReplyAnswer{"a", "qwen", "q1", 30, true}},
      {{.ok = true, .text = " \u3000 "}, 200, std::unexpected("ERR_HMD_102: /help-me-do 返回空文本")},
      {{.ok = true}, 200, std::unexpected("ERR_HMD_102: /help-me-do 返回空文本")},
      {{.ok = false, .message = "  暂时无法处理  "}, 200,
       HelpMeDoReplyAnswer{"暂时无法处理", "fallback", "friendly_unavailable", 0, false}},
      {{.ok = false, .text = "文本优先", .message = "消息"}, 200,
       HelpMeDoReplyAnswer{"文本优先", "fallback", "friendly_unavailable", 0, false}},
      // a blank text is not replaced by the message
      {{.ok = false, .text = " ", .message = "消息"}, 503,
       std::unexpected("ERR_HMD_100: HTTP 503 Service Unavailable")},
      {{.ok = false}, 503, std::unexpected("ERR_HMD_100: HTTP 503 Service Unavailable")},
      {{.ok = false, .error_code = "ERR_HMD_200"}, 429, std::unexpected("ERR_HMD_200: HTTP 429 Too Many Requests")},
      {{.ok = false}, 599, std::unexpected("ERR_HMD_100: HTTP 599")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client::outcome_of(c.response, c.status), c.outcome);
  }
}

// The reason reaches the log when the outcome is an answer, with different wording for a normal
// and a fallback answer. The third reply has no text or message, fails and leaves no line. A line
// break becomes a blank to keep one entry per line.
TEST(HelpMeDoResponse, RouteOverrideReasonIsOnlyLoggedOnOneLine) {
  testing::LogCapture log;
  EXPECT_TRUE(client::outcome_of({.ok = true, .text = "a", .route_override_reason = "改走\n搜索"}, 200));
  EXPECT_TRUE(client::outcome_of({.ok = false, .route_override_reason = "降级", .message = "m"}, 200));
  EXPECT_FALSE(client::outcome_of({.ok = false, .route_override_reason = "不记录"}, 500));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[help-me-do-client] 路由覆盖: 改走 搜索",
                                                   "[help-me-do-client] 友好降级路由说明: 降级"}));
}

// The transport's own message is passed on for a Request failure but not for Timeout, Connect or
// Body, which get fixed wording. An unreadable body is reported with its HTTP status, and a
// readable reply with ok true succeeds even at status 500.
TEST(HelpMeDoCall, TransportFailuresAndBodiesBecomeTheirErrorTexts) {
  using http::HttpError;
  using http::HttpErrorKind;
  // Builds a failed transfer. The status is set only where a status line had arrived before the
  // body broke off.
  const auto failure = [](HttpErrorKind kind, std::string message, std::optional<unsigned> status = {}) {
    return http::HttpResult(std::unexpected(HttpError{kind, std::move(message), status}));
  };
  const auto answer = [](unsigned status, std::string body) {
    return http::HttpResult(http::HttpResponse{status, {}, std::move(body)});
  };
  const struct {
    http::HttpResult result;
    HelpMeDoOutcome outcome;
  } cases[] = {
      {failure(HttpErrorKind::Timeout, "deadline"), std::unexpected("ERR_HMD_101: /help-me-do 请求超时 (30s)")},
      {failure(HttpErrorKind::Connect, "refused"), std::unexpected("ERR_HMD_103: 代理服务不可达")},
      {failure(HttpErrorKind::Request, "connection reset"),
       std::unexpected("ERR_HMD_103: /help-me-do 请求失败: connection reset")},
      {failure(HttpErrorKind::Body, "truncated", 200),
       std::unexpected("ERR_HMD_102: 响应解析失败 (HTTP 200 OK): the reply body could not be read")},
      {answer(502, "<html>bad gateway</html>"),
       std::unexpected("ERR_HMD_102: 响应解析失败 (HTTP 502 Bad Gateway): syntax error at byte 1")},
      {answer(200, R"({"text":"x"})"),
       std::unexpected("ERR_HMD_102: 响应解析失败 (HTTP 200 OK): missing field `ok`")},
      {answer(500, R"({"ok":true,"text":"仍然成功"})"), HelpMeDoReplyAnswer{"仍然成功", "unknown", "unknown", 0, false}},
  };
  for (const auto& c : cases) {
    // The limit passed in is the one quoted in the timeout text, here (30s).
    EXPECT_EQ(client::outcome_of_call(c.result, 30s), c.outcome);
  }
  EXPECT_EQ(client::client_build_error("bad cert"), "ERR_HMD_103: HTTP client 创建失败: bad cert");
}

// The limit grows at 80 and at 200 characters, both counted from that number on. The test uses a
// three-byte character to tell characters from bytes: 79 of them take 237 bytes, which would
// already give 45s if bytes were counted.
TEST(HelpMeDoCall, TimeLimitByInstructionCharacters) {
  const auto chars = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      text += "字";
    }
    return text;
  };
  EXPECT_EQ(client::request_time_limit(""), 20s);
  EXPECT_EQ(client::request_time_limit(chars(79)), 20s);
  EXPECT_EQ(client::request_time_limit(chars(80)), 30s);
  EXPECT_EQ(client::request_time_limit(chars(199)), 30s);
  EXPECT_EQ(client::request_time_limit(chars(200)), 45s);
}

}  // namespace
}  // namespace talvoro::core

namespace talvoro::core {
namespace {

// Runs the real call on an I/O thread against a local fake proxy. Both are members, so each test
// gets a fresh pair with no recorded requests left over.
class HelpMeDoCallTest : public ::testing::Test {
 protected:
  // Blocks until the call has finished and hands back its outcome. The base URL is a parameter, so
  // a test can add a trailing slash or point to a stopped server; the region addresses in the
  // credentials are not the ones called.
  HelpMeDoOutcome call(std::string base_url) {
    const http::ProxyCredentials credentials(
        std::make_shared<ProxyRoute>("cn", RegionDefaults{"https://cn.voice.test", "https://intl.voice.test"},
                                     testing::fake_environment({})),
        http::MachineTokens{"machine-token", std::nullopt, std::nullopt, std::nullopt});
    HelpMeDoRequest request{.trace_id = "trace-1", .task_id = "hmd-task-1", .instruction = "帮我写邮件"};
    request.output = HelpMeDoOutput{.preferred_result = "text"};
    return io.run(help_me_do_client::call_help_me_do(io.executor(), credentials, std::move(base_url), request));
  }

  testing::FakeVoiceProxy proxy;
  testing::IoThread io;
};

// The trailing slash on the base URL must not double the one in the path, or the fake would not
// see /help-me-do. The 500 status does not spoil the answer because ok is true, and the missing
// model and duration become unknown and 0.
TEST_F(HelpMeDoCallTest, PostsTheRequestWithTheVoiceTokenAndReadsAnyStatus) {
  proxy.reply("POST", "/help-me-do",
              {testing::FakeReply::json(R"({"ok":true,"text":" 好的 ","provider":"qwen","needs_card":true})", 500)});
  EXPECT_EQ(call(proxy.base_url() + "/"), (HelpMeDoReplyAnswer{"好的", "qwen", "unknown", 0, true}));
  const auto requests = proxy.requests("POST", "/help-me-do");
  ASSERT_EQ(requests.size(), 1U);
  const testing::TestRequest& seen = requests[0];
  EXPECT_EQ(seen.header("X-Voice-Token"), "machine-token");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body,
            R"({"trace_id":"trace-1","task_id":"hmd-task-1","instruction":"帮我写邮件","context":{},)"
            R"("output":{"preferred_result":"text"}})");
}

// The address is taken while the server still runs; after the stop nothing accepts connections
// there, so the call ends in a connect failure.
TEST_F(HelpMeDoCallTest, AnUnreachableServiceIsReportedAsSuch) {
  const std::string base = proxy.base_url();
  proxy.server().stop();
  EXPECT_EQ(call(base), std::unexpected(std::string("ERR_HMD_103: 代理服务不可达")));
}

}  // namespace
}  // namespace talvoro::core
