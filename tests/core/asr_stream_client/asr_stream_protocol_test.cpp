/*
 * Pins the text exchanged with the speech server, byte for byte, through free functions and with
 * no socket opened. Outgoing messages are compared as whole JSON strings, so a moved key fails as
 * surely as a wrong value. Incoming text takes two steps: decode_server_message yields a message
 * or an error string, and parse_server_message turns the decoded message into an AsrStreamEvent.
 * Decode errors and close reasons are held to forms that leave out the server's own text.
 */
#include "core/asr_stream_client/asr_stream_protocol.hpp"

#include <gtest/gtest.h>

namespace talvoro::core {
namespace {
namespace event = asr_stream_event;

// Trailing slashes are dropped, however many there are, before "/asr/stream" is added, while a
// path in the base such as "/api" stays. The scheme keeps its level of encryption: https maps to
// wss, http to ws, and a base already on wss passes through.
TEST(AsrStreamProtocol, ServiceAddressHasOneSlashBeforeTheStreamPathAndAWebSocketScheme) {
  struct Case {
    std::string_view base;
    std::string_view url;
  };
  const Case cases[] = {
      {"https://voice.example/api/", "wss://voice.example/api/asr/stream"},
      {"https://voice.example/api///", "wss://voice.example/api/asr/stream"},
      {"http://127.0.0.1:9000", "ws://127.0.0.1:9000/asr/stream"},
      {"wss://already.example", "wss://already.example/asr/stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asr_stream_url(c.base), c.url) << c.base;
  }
}

TEST(AsrStreamProtocol, StartMessageKeysAreInByteOrderWithLanguageAndPurposeOnlyWhenGiven) {
  struct Case {
    // An empty language leaves the key out altogether.
    std::string_view language;
    // Absence and emptiness differ here: nullopt omits the key, but an empty string is sent as
    // "purpose":"". That is why this is an optional and not a plain string like language.
    std::optional<std::string> purpose;
    // Selects the format label alone: "ogg_opus" when true, "pcm_s16le" when false. The sample
    // rate stays 16000 either way.
    bool opus;
    std::uint32_t chunk_ms;
    std::vector<std::string> hotwords;
    std::string_view wire;
  };
  const Case cases[] = {
      {"",
       std::nullopt,
       true,
       100,
       {},
       R"({"chunk_ms":100,"format":"ogg_opus","hotwords":[],"sample_rate":16000,"trace_id":"trace-1","type":"start"})"},
      {"ja",
       "translation",
       false,
       40,
       {"张三", "Talvoro"},
       R"({"chunk_ms":40,"format":"pcm_s16le","hotwords":["张三","Talvoro"],"language":"ja","purpose":"translation","sample_rate":16000,"trace_id":"trace-1","type":"start"})"},
      {"",
       std::string(),
       true,
       100,
       {},
       R"({"chunk_ms":100,"format":"ogg_opus","hotwords":[],"purpose":"","sample_rate":16000,"trace_id":"trace-1","type":"start"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start_message("trace-1", c.hotwords, c.chunk_ms, c.language, c.purpose, c.opus), c.wire);
  }
}

TEST(AsrStreamProtocol, FinishCarriesTheLastChunkInBase64FirstAndCancelOnlyItsType) {
  EXPECT_EQ(finish_message(std::nullopt), R"({"type":"finish"})");
  // An empty last chunk is not the same as none: the key is still sent, with an empty string.
  EXPECT_EQ(finish_message(std::vector<std::uint8_t>{}), R"({"last_chunk":"","type":"finish"})");
  // The bytes are picked to reach both special characters of the standard alphabet and the
  // padding. FB FF BF splits into the six-bit values 62, 63, 62, 63, giving "+/+/"; the single
  // byte 01 left over gives "AQ==". The URL-safe alphabet, or output without padding, would fail
  // here.
  EXPECT_EQ(finish_message(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF, 0x01}),
            R"({"last_chunk":"+/+/AQ==","type":"finish"})");
  EXPECT_EQ(cancel_message(), R"({"type":"cancel"})");
}

// Missing fields fall back to defaults, and in a final message an explicit null does the same.
// Unknown keys are skipped, whatever they hold. Type names are case-sensitive, so "Ready" is
// unknown; an unknown type still decodes and becomes an Error event, not a decode failure.
TEST(AsrStreamProtocol, MessagesBecomeEventsWithTheirDefaults) {
  struct Case {
    std::string_view text;
    AsrStreamEvent event;
  };
  const Case cases[] = {
      {R"({"type":"ready","request_id":"r-9"})", event::Ready{"r-9"}},
      {R"({"type":"ready"})", event::Ready{""}},
      {R"({"type":"partial"})", event::Partial{"", true}},
      {R"({"type":"partial","text":"你好","stable":false,"extra":[1,{"a":2}]})", event::Partial{"你好", false}},
      {R"({"type":"final"})", event::Final{AsrFinalResult{"", "unknown", std::nullopt, std::nullopt, std::nullopt}}},
      {R"({"type":"final","text":"好的","provider":"p","duration_ms":1200,"finish_to_final_ms":80,"x_tt_logid":"L"})",
       event::Final{AsrFinalResult{"好的", "p", 1200, 80, "L"}}},
      {R"({"type":"final","text":null,"provider":null})",
       event::Final{AsrFinalResult{"", "unknown", std::nullopt, std::nullopt, std::nullopt}}},
      {R"({"type":"error"})", event::Error{"ERR_ASR_009", "unknown error"}},
      {R"({"type":"error","code":"ERR_ASR_007","error":"quota"})", event::Error{"ERR_ASR_007", "quota"}},
      {R"({"type":"Ready"})", event::Error{"ERR_ASR_009", "未知消息类型: Ready"}},
      {R"({"type":""})", event::Error{"ERR_ASR_009", "未知消息类型: "}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_server_message(c.text);
    // Has to stop the test on failure, because the next line dereferences the result. The streamed
    // error() is evaluated only when the assertion fails, so it is not read from a successful
    // decode.
    ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error();
    // The message is moved out of decoded, so nothing may read it after this call.
    EXPECT_EQ(parse_server_message(std::move(*decoded)), c.event) << c.text;
  }
}

// Payload words such as "秘密" must not leak into an error. A duplicate of a known key names that
// key, but a duplicate of an unknown key says just "duplicate field", since the key itself is the
// server's text. Wrong types are described by kind, without the value.
TEST(AsrStreamProtocol, UnreadableMessagesNameTheFaultWithoutQuotingTheMessage) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Positions count bytes from 1, not characters. The unterminated text row is 32 bytes long, with
  // "秘密" taking six of them, so its fault lies at byte 33, one past the end. The out-of-range
  // numbers are reported at their last digit: 1e400 fills bytes 21 to 25. Empty input gives byte
  // 1.
  const Case cases[] = {
      {R"({"text":"秘密"})", "missing field `type`"},
      {R"({"type":"partial","text":"秘密","text":"x"})", "duplicate field `text`"},
      {R"({"type":"partial","秘密":1,"秘密":2})", "duplicate field"},
      {R"({"type":"partial","stable":"秘密"})", "invalid type: string, expected a boolean"},
      {R"({"type":"final","duration_ms":-5})", "invalid value: negative integer, expected u64"},
      {R"({"type":"final","duration_ms":1.5})", "invalid type: floating point, expected u64"},
      {R"({"type":7})", "invalid type: integer, expected a string"},
      {R"(["秘密"])", "invalid type: sequence, expected struct ServerMessage"},
      {R"("秘密")", "invalid type: string, expected struct ServerMessage"},
      {"秘密 not json", "syntax error at byte 1"},
      {R"({"type":"partial","text":"秘密)", "syntax error at byte 33"},
      {"", "unexpected end of input at byte 1"},
      {R"({"type":"final","x":1e400})", "number out of range at byte 25"},
      {R"({"type":"final","x":-1e999})", "number out of range at byte 26"},
      {"{\"type\":\"final\",\"text\":\"\xff\"}", "invalid UTF-8 at byte 25"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_server_message(c.text);
    // Reading error() from a result that holds a value is undefined, so a decode that unexpectedly
    // succeeds must end the test here.
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

// The reason text itself is dropped and only its length survives, counted in UTF-8 bytes: "密钥" is
// two characters but gives reason_len=6.
TEST(AsrStreamProtocol, CloseReasonKeepsTheClassCodeAndReasonLengthOnly) {
  struct Case {
    // nullopt means no close frame at all, reported as code=none, which differs from a frame
    // carrying code 1005.
    std::optional<WsCloseFrame> frame;
    std::string_view text;
  };
  // The rows sit on the edges of the ranges: 1016 and 2999 are reserved, 3000 and 3999 iana, 4000
  // and 4999 library. Codes outside 1000 to 4999 are bad, and so are 1004 and 1014, which a plain
  // range test would miss.
  const Case cases[] = {
      {std::nullopt, "ws_close class=unknown code=none reason_len=0"},
      {WsCloseFrame{1000, "bye"}, "ws_close class=normal code=1000 reason_len=3"},
      {WsCloseFrame{1001, ""}, "ws_close class=retryable code=1001 reason_len=0"},
      {WsCloseFrame{1012, ""}, "ws_close class=retryable code=1012 reason_len=0"},
      {WsCloseFrame{1013, ""}, "ws_close class=retryable code=1013 reason_len=0"},
      {WsCloseFrame{1002, ""}, "ws_close class=protocol code=1002 reason_len=0"},
      {WsCloseFrame{1003, ""}, "ws_close class=protocol code=1003 reason_len=0"},
      {WsCloseFrame{1007, ""}, "ws_close class=protocol code=1007 reason_len=0"},
      {WsCloseFrame{1008, ""}, "ws_close class=protocol code=1008 reason_len=0"},
      {WsCloseFrame{1009, ""}, "ws_close class=protocol code=1009 reason_len=0"},
      {WsCloseFrame{1010, ""}, "ws_close class=protocol code=1010 reason_len=0"},
      {WsCloseFrame{1005, ""}, "ws_close class=missing_status code=1005 reason_len=0"},
      {WsCloseFrame{1006, ""}, "ws_close class=abnormal code=1006 reason_len=0"},
      {WsCloseFrame{1011, "密钥"}, "ws_close class=server code=1011 reason_len=6"},
      {WsCloseFrame{1015, ""}, "ws_close class=tls code=1015 reason_len=0"},
      {WsCloseFrame{1016, ""}, "ws_close class=reserved code=1016 reason_len=0"},
      {WsCloseFrame{2999, ""}, "ws_close class=reserved code=2999 reason_len=0"},
      {WsCloseFrame{3000, ""}, "ws_close class=iana code=3000 reason_len=0"},
      {WsCloseFrame{3999, ""}, "ws_close class=iana code=3999 reason_len=0"},
      {WsCloseFrame{4000, ""}, "ws_close class=library code=4000 reason_len=0"},
      {WsCloseFrame{4001, "x"}, "ws_close class=library code=4001 reason_len=1"},
      {WsCloseFrame{4999, ""}, "ws_close class=library code=4999 reason_len=0"},
      {WsCloseFrame{0, ""}, "ws_close class=bad code=0 reason_len=0"},
      {WsCloseFrame{999, ""}, "ws_close class=bad code=999 reason_len=0"},
      {WsCloseFrame{1004, ""}, "ws_close class=bad code=1004 reason_len=0"},
      {WsCloseFrame{1014, ""}, "ws_close class=bad code=1014 reason_len=0"},
      {WsCloseFrame{5000, ""}, "ws_close class=bad code=5000 reason_len=0"},
      {WsCloseFrame{65535, ""}, "ws_close class=bad code=65535 reason_len=0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitized_ws_close_reason(c.frame), c.text);
  }
}

// Tab is the one control character below space that is let through. Bytes of 0x80 and above must
// pass too, as in "令牌"; where char is signed they are negative, so a bare comparison with space
// would wrongly reject them.
TEST(AsrStreamProtocol, HeaderControlCharactersAreEverythingBelowSpaceButTabAndDelete) {
  EXPECT_FALSE(has_header_control_character("token-1\tpart ~"));
  EXPECT_FALSE(has_header_control_character("令牌"));
  for (const char c : {'\0', '\x08', '\n', '\r', '\x1F', '\x7F'}) {
    // The character is appended as a char, so '\0' becomes part of the string with text after it.
    // A scan that stopped at the first NUL would miss it.
    EXPECT_TRUE(has_header_control_character(std::string("abc") + c + "def")) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace talvoro::core
