/*
 * Runs the streaming speech client against a scripted voice proxy on loopback and compares what
 * the caller receives as events, what the proxy recorded as frames, and what was logged. The test
 * body stays on its own thread, hands coroutines to the I/O thread and blocks until they finish. A
 * script reads the start message first, then sends its replies and says how the connection ends.
 * Client and proxy run concurrently, so a test waits for frames or for the end of the stream
 * before it reads the proxy's record.
 */
#include "core/asr_stream_client/asr_stream_client.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http_client/proxy_credentials.hpp"
#include "core/proxy_route/proxy_route.hpp"
#include "support/bytes.hpp"
#include "support/eventually.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_listener.hpp"
#include "support/test_certificates.hpp"
#include "support/test_credentials.hpp"

namespace talvoro::core {
namespace {
namespace asio = boost::asio;
namespace event = asr_stream_event;
namespace step = talvoro::testing::asr_step;
using namespace std::chrono_literals;
using talvoro::testing::FakeVoiceProxy;
using talvoro::testing::bytes_of;
using talvoro::testing::IoThread;
using talvoro::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kMachineToken = talvoro::testing::kTestMachineToken;
constexpr std::string_view kUserToken = talvoro::testing::kTestUserToken;

std::shared_ptr<http::ProxyCredentials> credentials(std::optional<std::string> voice, std::optional<std::string> user) {
  return talvoro::testing::test_proxy_credentials(std::move(voice), std::move(user));
}

// Returns only once receive() comes back empty, which happens when the event channel is closed and
// read out. On a session that never ends it would block the test, so the script or the test has to
// bring about the end first.
asio::awaitable<std::vector<AsrStreamEvent>> drain(common::ChannelReceiver<AsrStreamEvent>& events) {
  std::vector<AsrStreamEvent> out;
  while (auto next = co_await events.receive()) {
    out.push_back(std::move(*next));
  }
  co_return out;
}

// The test thread's runner needs a default-constructible result.
asio::awaitable<std::optional<std::expected<AsrStreamConnection, std::string>>> connecting(
    const AsrStreamClient& client, std::string url, std::string language, std::optional<std::string> purpose,
    bool opus) {
  // The hotword, the trace id and the 100 ms chunk length are fixed here and reappear in the start
  // message that the first test compares word for word.
  std::vector<std::string> hotwords{"张三"};
  co_return co_await client.connect_with_context(std::move(url), "trace-1", std::move(hotwords), 100,
                                                 std::move(language), std::move(purpose), opus);
}

// Takes a single event and leaves the channel open, for tests that have to act while the session
// is still running.
asio::awaitable<std::optional<AsrStreamEvent>> next_event(common::ChannelReceiver<AsrStreamEvent>& events) {
  co_return co_await events.receive();
}

class AsrStreamClientTest : public ::testing::Test {
 protected:
  AsrStreamClient client(AsrStreamClientOptions options) {
    auto made = AsrStreamClient::create(io.executor(), std::move(options));
    // EXPECT is used because ASSERT needs a function that returns void. The error text is
    // evaluated only when the check fails.
    EXPECT_TRUE(made.has_value()) << made.error();
    return std::move(*made);
  }

  AsrStreamClient client() {
    return client(AsrStreamClientOptions{credentials(std::string(kMachineToken), std::string(kUserToken))});
  }

  // Blocks until the attempt has succeeded or failed, which keeps the referenced client alive for
  // the whole coroutine. Several tests pass a temporary client and go on using the connection, so
  // a session must not depend on the client object that opened it.
  std::expected<AsrStreamConnection, std::string> connect(const AsrStreamClient& with, std::string url,
                                                          std::string language = "",
                                                          std::optional<std::string> purpose = {}, bool opus = true) {
    return *io.run(connecting(with, std::move(url), std::move(language), std::move(purpose), opus));
  }

  std::string stream_url(const FakeVoiceProxy& proxy) const { return proxy.websocket_base_url() + "/asr/stream"; }

  // Blocking until send_chunk is done keeps the caller's bytes alive for the whole send and gives
  // consecutive calls a fixed order.
  std::expected<void, std::string> send(const AsrStreamHandle& handle, std::string_view bytes) {
    return io.run(handle.send_chunk(bytes_of(bytes)));
  }

  std::vector<AsrStreamEvent> events_of(AsrStreamConnection& connection) { return io.run(drain(connection.events)); }

  // Declared before the I/O thread and therefore destroyed after it, so the capture is still in
  // place while that thread is being shut down.
  LogCapture logs;
  IoThread io;
};

TEST_F(AsrStreamClientTest, StreamsAudioInOrderAndReportsReadyPartialAndFinal) {
  FakeVoiceProxy proxy;
  // ReadUntilFinish holds the final back until the finish message has arrived, so both chunks and
  // the tail are in the record before the session can end.
  proxy.script_asr_stream(
      {step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready("req-7")},
       step::SendText{FakeVoiceProxy::partial("你好", false)}, step::ReadUntilFinish{},
       step::SendText{
           R"({"type":"final","text":"你好世界","provider":"p1","duration_ms":900,"finish_to_final_ms":40,"x_tt_logid":"log-1"})"},
       step::ReadUntilClosed{}});
  const auto streaming = client();
  auto connection = connect(streaming, stream_url(proxy) + "?sig=secret-query", "ja", "translation");
  ASSERT_TRUE(connection.has_value()) << connection.error();

  EXPECT_TRUE(send(connection->handle, "chunk-1").has_value());
  EXPECT_TRUE(send(connection->handle, "chunk-2").has_value());
  EXPECT_TRUE(io.run(connection->handle.finish(bytes_of("tail"))).has_value());
  EXPECT_THAT(events_of(*connection),
              ElementsAre(AsrStreamEvent(event::Ready{"req-7"}), AsrStreamEvent(event::Partial{"你好", false}),
                          AsrStreamEvent(event::Final{AsrFinalResult{"你好世界", "p1", 900, 40, "log-1"}})));
  // The final ends the session, so a later send gets an error text instead of being accepted and
  // lost.
  EXPECT_EQ(send(connection->handle, "late").error(), "stream client 已关闭");

  ASSERT_TRUE(proxy.wait_for_stream_end(0));
  const auto record = proxy.stream(0);
  EXPECT_EQ(record.upgrade.target, "/asr/stream?sig=secret-query");
  EXPECT_EQ(record.upgrade.header("X-Voice-Token"), kMachineToken);
  EXPECT_EQ(record.upgrade.header("Authorization"), fmt::format("Bearer {}", kUserToken));
  // The messages are compared as exact text, so the order of the JSON keys counts too. The last
  // piece of audio travels inside finish as Base64: dGFpbA== decodes to tail.
  EXPECT_THAT(
      record.text_frames(),
      ElementsAre(
          R"({"chunk_ms":100,"format":"ogg_opus","hotwords":["张三"],"language":"ja","purpose":"translation","sample_rate":16000,"trace_id":"trace-1","type":"start"})",
          R"({"last_chunk":"dGFpbA==","type":"finish"})"));
  // The four frames are start, two binary chunks and finish. audio() yields the binary payloads
  // followed by the decoded tail.
  ASSERT_EQ(record.frames.size(), 4u);
  EXPECT_TRUE(record.frames[1].binary);
  EXPECT_EQ(record.frames[1].payload, "chunk-1");
  EXPECT_EQ(record.audio(), "chunk-1chunk-2tail");
  EXPECT_EQ(record.client_close_code, std::nullopt);  // the session drops the socket without a close frame

  const auto port = proxy.server().port();
  // text_len counts characters and not bytes: 你好 is 2 characters but 6 bytes in UTF-8. The address
  // is logged without its query.
  EXPECT_THAT(
      logs.with_prefix("[asr-stream-client]"),
      ElementsAre(fmt::format("[asr-stream-client] 连接 ws://127.0.0.1:{}/asr/stream", port),
                  "[asr-stream-client] start 已发送, trace_id=trace-1",
                  "[asr-stream-client] partial received: text_len=2", "[asr-stream-client] background task 结束"));
  for (const auto& line : logs.lines()) {
    // The request id from ready and the log id from final are on this list too, so a new log line
    // must leave them out as well as the text and the tokens.
    for (const std::string_view secret : {"你好", "secret-query", "machine-token", "user-token", "req-7", "log-1"}) {
      EXPECT_THAT(line, ::testing::Not(HasSubstr(secret)));
    }
  }
}

TEST_F(AsrStreamClientTest, TokenHeadersFollowTheCredentialsAndRefuseControlCharacters) {
  FakeVoiceProxy proxy;

  // Missing tokens leave their headers out and do not stop the connection.
  auto without = connect(client(AsrStreamClientOptions{credentials(std::nullopt, std::nullopt)}), stream_url(proxy));
  ASSERT_TRUE(without.has_value()) << without.error();
  ASSERT_TRUE(proxy.wait_for_streams(1));
  EXPECT_EQ(proxy.stream(0).upgrade.header("X-Voice-Token"), std::nullopt);
  EXPECT_EQ(proxy.stream(0).upgrade.header("Authorization"), std::nullopt);

  // A control character in the user token costs only the Authorization header, and the connection
  // goes ahead with the machine token. In the machine token, tried further down, it refuses the
  // whole connect.
  auto bad_user = connect(client(AsrStreamClientOptions{credentials(std::string(kMachineToken), "user\x01token")}),
                          stream_url(proxy));
  ASSERT_TRUE(bad_user.has_value()) << bad_user.error();
  ASSERT_TRUE(proxy.wait_for_streams(2));
  EXPECT_EQ(proxy.stream(1).upgrade.header("X-Voice-Token"), kMachineToken);
  EXPECT_EQ(proxy.stream(1).upgrade.header("Authorization"), std::nullopt);

  // Taken after the two successful sessions, so the comparison at the end counts only connections
  // caused by the refused tokens.
  const std::size_t connections = proxy.server().accepted_connections();
  // The explicit length 8 keeps the NUL and the four letters after it. Without it the string would
  // end at "nul" and hold no control character.
  for (const std::string& token : {std::string("line\nbreak"), std::string("nul\0byte", 8), std::string("del\x7F")}) {
    const auto refused =
        connect(client(AsrStreamClientOptions{credentials(token, std::string(kUserToken))}), stream_url(proxy));
    ASSERT_FALSE(refused.has_value()) << token.size();
    EXPECT_EQ(refused.error(), "[asr-stream-client] VOICE_PROXY_TOKEN 含非法 header 字符");
  }
  EXPECT_EQ(proxy.server().accepted_connections(), connections);  // refused before any connection
}

TEST_F(AsrStreamClientTest, ServerErrorAndUnreadableMessagesEndTheSessionWithAnErrorEvent) {
  FakeVoiceProxy proxy;
  // The proxy plays one script per connection in this order, so the three connects below have to
  // stay in the same order.
  proxy.script_asr_streams({
      {step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready()}, step::ReadUntilFinish{},
       step::SendText{FakeVoiceProxy::error("ERR_ASR_007", "quota 秘密")}, step::ReadUntilClosed{}},
      {step::ReadFrame{}, step::SendBinary{"ignored"}, step::SendText{"秘密 not json"}, step::ReadUntilClosed{}},
      {step::ReadFrame{}, step::SendText{R"({"type":"Ready"})"}, step::SendText{FakeVoiceProxy::ready()},
       step::ReadUntilClosed{}},
  });
  const auto streaming = client();

  auto first = connect(streaming, stream_url(proxy));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(io.run(first->handle.finish(std::nullopt)).has_value());
  // The server's own code and message reach the caller unchanged, although the log check at the
  // end keeps the message text out of the log.
  EXPECT_THAT(events_of(*first), ElementsAre(AsrStreamEvent(event::Ready{"req-1"}),
                                             AsrStreamEvent(event::Error{"ERR_ASR_007", "quota 秘密"})));

  auto second = connect(streaming, stream_url(proxy));
  ASSERT_TRUE(second.has_value());
  const auto unreadable = events_of(*second);
  // A single event shows that the binary frame sent before the bad text was passed over without an
  // event of its own.
  ASSERT_EQ(unreadable.size(), 1u);
  const auto& error = std::get<event::Error>(unreadable[0]);
  EXPECT_EQ(error.code, "ERR_ASR_009");
  EXPECT_THAT(error.message, ::testing::StartsWith("下行消息解析失败: "));

  auto third = connect(streaming, stream_url(proxy));
  ASSERT_TRUE(third.has_value());
  // Message types are case-sensitive, so Ready is not ready. The valid ready message that follows
  // in the script does not show up, because the first error has already ended the session.
  EXPECT_THAT(events_of(*third), ElementsAre(AsrStreamEvent(event::Error{"ERR_ASR_009", "未知消息类型: Ready"})));

  const auto parse_lines = logs.with_prefix("[asr-stream-client] parse downstream message failed: ");
  ASSERT_EQ(parse_lines.size(), 1u);
  // Here the length is in bytes: 秘密 takes 6 and the rest of the text 9, which makes 15. The
  // unknown type in the third session is readable JSON and adds no such line.
  EXPECT_THAT(parse_lines[0], ::testing::EndsWith(", message_len=15"));
  EXPECT_EQ(logs.with_prefix("[asr-stream-client] background task 结束").size(), 3u);
  for (const auto& line : logs.lines()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("秘密")));
  }
}

TEST_F(AsrStreamClientTest, ClosesAndDropsBecomeDisconnectedWithTheSanitisedReason) {
  struct Case {
    testing::AsrStreamStep end;
    std::string_view reason;
  };
  // The peer's reason text is reduced to its length, 13 for "secret reason", in the event as well
  // as in the log. A close with code 0 is expected as code=none, and a dropped socket has a text
  // of its own.
  const Case cases[] = {
      {step::Close{4001, "secret reason"}, "ws_close class=library code=4001 reason_len=13"},
      {step::Close{1000, ""}, "ws_close class=normal code=1000 reason_len=0"},
      {step::Close{1011, "x"}, "ws_close class=server code=1011 reason_len=1"},
      {step::Close{0, ""}, "ws_close class=unknown code=none reason_len=0"},
      {step::Drop{}, "WS stream ended"},
  };
  FakeVoiceProxy proxy;
  std::vector<testing::AsrStreamScript> scripts;
  for (const auto& c : cases) {
    // Waiting for one audio frame before the end lets the send below finish while the session is
    // still up. Without that the close could overtake it and make the send fail.
    scripts.push_back({step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready()}, step::ReadFrames{1}, c.end});
  }
  proxy.script_asr_streams(std::move(scripts));
  const auto streaming = client();
  for (const auto& c : cases) {
    auto connection = connect(streaming, stream_url(proxy));
    ASSERT_TRUE(connection.has_value()) << c.reason;
    EXPECT_TRUE(send(connection->handle, "audio").has_value());
    EXPECT_THAT(events_of(*connection), ElementsAre(AsrStreamEvent(event::Ready{"req-1"}),
                                                    AsrStreamEvent(event::Disconnected{std::string(c.reason)})))
        << c.reason;
  }
  // Four lines stand against five cases, since a dropped socket brings no close frame to describe
  // and is reported only as an event.
  EXPECT_THAT(logs.with_prefix("[asr-stream-client] WS 关闭: "),
              ElementsAre("[asr-stream-client] WS 关闭: ws_close class=library code=4001 reason_len=13",
                          "[asr-stream-client] WS 关闭: ws_close class=normal code=1000 reason_len=0",
                          "[asr-stream-client] WS 关闭: ws_close class=server code=1011 reason_len=1",
                          "[asr-stream-client] WS 关闭: ws_close class=unknown code=none reason_len=0"));
  for (const auto& line : logs.lines()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("secret")));
  }
}

TEST_F(AsrStreamClientTest, DroppingEveryHandleSendsCancelAndEndsTheSession) {
  FakeVoiceProxy proxy;
  proxy.script_asr_stream({step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready()}, step::ReadUntilClosed{}});
  auto connection = connect(client(), stream_url(proxy));
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(io.run(next_event(connection->events)), AsrStreamEvent(event::Ready{"req-1"}));
  {
    // Moving the handle into an inner scope lets the closing brace drop the last one while the
    // events stay open. The moved-from handle left in the connection must not count as a live one,
    // or no cancel would be sent.
    std::optional<AsrStreamHandle> handle(std::move(connection->handle));
    EXPECT_TRUE(send(*handle, "audio").has_value());
  }
  // Ready was taken above, so an empty list means that the channel closed without a Disconnected
  // event: the caller ended this session itself.
  EXPECT_TRUE(events_of(*connection).empty());
  ASSERT_TRUE(proxy.wait_for_stream_end(0));
  EXPECT_THAT(proxy.stream(0).text_frames(), ::testing::Contains(R"({"type":"cancel"})"));
  // The cancel is the last text frame, and the audio accepted before it still arrives.
  EXPECT_EQ(proxy.stream(0).text_frames().back(), R"({"type":"cancel"})");
  EXPECT_EQ(proxy.stream(0).audio(), "audio");
}

TEST_F(AsrStreamClientTest, DroppingTheConnectionWhileAnEventWaitsForRoomStillSendsCancel) {
  // One partial more than the event channel holds: the reader waits for room with the last one.
  testing::AsrStreamScript script{step::ReadFrame{}};
  for (std::size_t i = 0; i <= kStreamEventCapacity; ++i) {
    script.push_back(step::SendText{FakeVoiceProxy::partial("字", true)});
  }
  script.push_back(step::ReadUntilClosed{});
  FakeVoiceProxy proxy;
  proxy.script_asr_stream(std::move(script));
  auto connection = connect(client(), stream_url(proxy));
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(talvoro::testing::eventually(
      [&] { return logs.with_prefix("[asr-stream-client] partial received").size() == kStreamEventCapacity + 1; }));
  // The reader logs each partial in the same step that starts its report, so once this audio frame,
  // written on the same strand, has arrived, the reader is parked on the full channel.
  EXPECT_TRUE(send(connection->handle, "audio").has_value());
  // Two frames are the start message and the audio.
  ASSERT_TRUE(proxy.wait_for_frames(0, 2));

  { [[maybe_unused]] AsrStreamConnection dropped(std::move(*connection)); }
  ASSERT_TRUE(proxy.wait_for_stream_end(0));
  // The handle and the event receiver go away together while the reader is waiting on the full
  // channel, and the cancel must still get out. Closing only the events, as in the next test,
  // sends none.
  EXPECT_THAT(proxy.stream(0).text_frames(), ElementsAre(HasSubstr(R"("type":"start")"), R"({"type":"cancel"})"));
  EXPECT_EQ(proxy.stream(0).audio(), "audio");
}

TEST_F(AsrStreamClientTest, ACallerThatDropsItsEventsEndsTheSessionAtTheNextEvent) {
  FakeVoiceProxy proxy;
  proxy.script_asr_stream({step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready()}, step::ReadFrame{},
                           step::SendText{FakeVoiceProxy::partial("字", true)}, step::ReadUntilClosed{}});
  auto connection = connect(client(), stream_url(proxy));
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(io.run(next_event(connection->events)), AsrStreamEvent(event::Ready{"req-1"}));
  // The session does not notice this at once but only when it tries to deliver its next event. The
  // audio sent below provides that event, because the script answers it with a partial.
  connection->events.close();
  EXPECT_TRUE(send(connection->handle, "audio").has_value());  // the proxy answers it with a partial
  ASSERT_TRUE(proxy.wait_for_stream_end(0));
  // The proxy can see the end of the stream before the handle starts to refuse audio, so the
  // refusal is polled for. Only then is the error text compared.
  EXPECT_TRUE(talvoro::testing::eventually([&] { return !send(connection->handle, "audio").has_value(); }));
  EXPECT_EQ(send(connection->handle, "audio").error(), "stream client 已关闭");
  EXPECT_EQ(proxy.stream(0).text_frames().size(), 1u);  // the start message only: no cancel after a lost caller
  EXPECT_EQ(proxy.stream(0).audio(), "audio");
}

TEST_F(AsrStreamClientTest, UnreadEventsNeverHoldBackTheAudioAndFinish) {
  // Six partials more than the channel holds, so with nobody reading, the client's reader has to
  // stop before it gets to the final.
  constexpr std::size_t kPartials = kStreamEventCapacity + 6;
  testing::AsrStreamScript script{step::ReadFrame{}};
  for (std::size_t i = 0; i < kPartials; ++i) {
    script.push_back(step::SendText{FakeVoiceProxy::partial("字", true)});
  }
  script.push_back(step::ReadUntilFinish{});
  script.push_back(step::SendText{FakeVoiceProxy::final_result("好", "p")});
  script.push_back(step::ReadUntilClosed{});
  FakeVoiceProxy proxy;
  proxy.script_asr_stream(std::move(script));

  auto connection = connect(client(), stream_url(proxy));
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(proxy.wait_for_frames(0, 1));
  // The proxy's partials fill the event channel while nobody reads it; audio and finish still go out.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(send(connection->handle, "a").has_value());
  }
  EXPECT_TRUE(io.run(connection->handle.finish(std::nullopt)).has_value());
  // Five frames are the start message, three chunks and finish. This wait has to come before the
  // events are read: if a reader stuck on the full channel also held up the writer, finish would
  // not arrive and the test would fail here.
  ASSERT_TRUE(proxy.wait_for_frames(0, 5));
  EXPECT_EQ(proxy.stream(0).text_frames().back(), R"({"type":"finish"})");

  const auto events = events_of(*connection);
  // Nothing is lost while the channel is full. Reading makes room, the remaining partials come
  // through, and the final is the last event. The size is asserted first because back() needs a
  // list that is not empty.
  ASSERT_EQ(events.size(), kPartials + 1);
  EXPECT_EQ(events.back(),
            AsrStreamEvent(event::Final{AsrFinalResult{"好", "p", std::nullopt, std::nullopt, std::nullopt}}));
}

TEST_F(AsrStreamClientTest, APeerThatStopsReadingEndsTheSessionOnceAWriteExpires) {
  FakeVoiceProxy proxy;
  proxy.script_asr_stream({step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready()}, step::StopReading{}});
  AsrStreamClientOptions options{credentials(std::nullopt, std::nullopt)};
  // A short limit keeps the test quick, and the same 200 ms appear in the event and in the log
  // line below.
  options.write_timeout = 200ms;
  auto connection = connect(client(std::move(options)), stream_url(proxy));
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(io.run(next_event(connection->events)), AsrStreamEvent(event::Ready{"req-1"}));

  // Far more than the loopback socket buffers hold, so some write must wait for the peer.
  const std::string chunk(std::size_t{1} << 20, 'x');
  // Up to 48 chunks of 1 MiB each are offered, and the loop ends early at the first send that is
  // refused.
  for (int i = 0; i < 48; ++i) {
    if (!send(connection->handle, chunk)) {
      break;
    }
  }
  // Ready was read earlier, so this is the only event left: an expired write ends the session, and
  // its cause is passed on as the reason.
  EXPECT_THAT(events_of(*connection),
              ElementsAre(AsrStreamEvent(event::Disconnected{"send failed: write timed out after 200ms"})));
  EXPECT_EQ(send(connection->handle, "late").error(), "stream client 已关闭");
  EXPECT_THAT(logs.with_prefix("[asr-stream-client] 发送 audio chunk 失败: "),
              ElementsAre("[asr-stream-client] 发送 audio chunk 失败: write timed out after 200ms"));
}

TEST_F(AsrStreamClientTest, SecureProxyWorksWithItsCertificateAndIsRefusedForAnotherHost) {
  const testing::TestCertificateAuthority authority;
  AsrStreamClientOptions options{credentials(std::string(kMachineToken), std::nullopt)};
  // The test authority is created on the spot and no system store knows it, so the client accepts
  // its certificates only with this extra root.
  options.extra_root_certificates_pem = {authority.certificate_pem()};
  const auto streaming = client(options);

  FakeVoiceProxy trusted(authority.issue_for_loopback());
  auto connection = connect(streaming, stream_url(trusted));
  ASSERT_TRUE(connection.has_value()) << connection.error();
  EXPECT_THAT(stream_url(trusted), ::testing::StartsWith("wss://"));
  // No script is set for this proxy, so its built-in answers apply: ready with req-1, and a final
  // without durations or a log id.
  EXPECT_TRUE(io.run(connection->handle.finish(std::nullopt)).has_value());
  EXPECT_THAT(events_of(*connection), ElementsAre(AsrStreamEvent(event::Ready{"req-1"}),
                                                  AsrStreamEvent(event::Final{AsrFinalResult{
                                                      "你好", "fake", std::nullopt, std::nullopt, std::nullopt}})));

  // Signed by the accepted authority but issued for another DNS name, so only the host name check
  // can refuse it.
  FakeVoiceProxy other_host(authority.issue({"DNS:other.example"}));
  const auto refused = connect(streaming, stream_url(other_host));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), ::testing::StartsWith("[asr-stream-client] WS 连接失败: tls"));
  // The TLS handshake fails before the upgrade request is sent, so the proxy has no stream to
  // record.
  EXPECT_EQ(other_host.stream_count(), 0u);

  // The reverse case: the certificate fits the loopback address, but its authority is a new one
  // that is not among the client's roots.
  FakeVoiceProxy unknown_authority(testing::TestCertificateAuthority().issue_for_loopback());
  const auto untrusted = connect(streaming, stream_url(unknown_authority));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_THAT(untrusted.error(), ::testing::StartsWith("[asr-stream-client] WS 连接失败: tls"));
}

TEST_F(AsrStreamClientTest, ConnectFailuresAreErrorTexts) {
  const auto streaming = client();
  // A wrong scheme or an empty host is found while the request is being built, so these two texts
  // have a different prefix from failures of the connection itself.
  EXPECT_EQ(connect(streaming, "http://127.0.0.1:1/asr/stream").error(),
            "[asr-stream-client] WS 请求构造失败: unsupported address scheme");
  EXPECT_EQ(connect(streaming, "ws:///asr/stream").error(),
            "[asr-stream-client] WS 请求构造失败: address without host");

  const testing::RefusedPort refused;
  // The address carries a query so that the check below can show that the error text leaves it
  // out.
  const auto unreachable = connect(streaming, fmt::format("ws://127.0.0.1:{}/asr/stream?sig=secret", refused.port()));
  EXPECT_THAT(unreachable.error(), ::testing::StartsWith("[asr-stream-client] WS 连接失败: connect: "));
  EXPECT_THAT(unreachable.error(), ::testing::Not(HasSubstr("secret")));

  // A peer that accepts the connection and never answers the upgrade.
  testing::LoopbackListener holding([&holding](asio::ip::tcp::socket&) { holding.wait_until_stopped(); });
  AsrStreamClientOptions options{credentials(std::nullopt, std::nullopt)};
  // The TCP connection succeeds here and only the answer to the upgrade is missing, so this limit
  // has to end the attempt. Without one the connect would wait as long as the listener holds the
  // socket. The limit is repeated in the error text.
  options.handshake_timeout = 100ms;
  EXPECT_EQ(connect(client(options), fmt::format("ws://127.0.0.1:{}/asr/stream", holding.port())).error(),
            "[asr-stream-client] WS 握手超时 (100ms)");
}

}  // namespace
}  // namespace talvoro::core
