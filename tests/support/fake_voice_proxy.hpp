#pragma once

// The fake voice proxy: the recognition, rewrite, help-me-do and auto-dictionary analysis service on
// the loopback test server, and the bring-your-own-key listen interface ("POST /v1/listen") that tests
// point its address at.
// - WebSocket "/asr/stream" runs a script of steps per connection (read the start message, send
//   messages, read up to the finish message, wait, close with a code, drop the connection, stop reading)
//   and records every frame it received, so tests can reassemble the audio the client sent.
// - Every HTTP route ("POST /asr", "POST /rewrite", "POST /rewrite/prewarm", "POST /v1/listen",
//   "POST /help-me-do", "POST /auto-dictionary/analyze", or any other a test names) answers from a
//   per-route queue of scripted replies (the last one repeats), optionally after a delay.
// - Every request, the WebSocket upgrades included, is recorded with its headers and body.
//
//   FakeVoiceProxy proxy;
//   proxy.script_asr_stream(FakeVoiceProxy::answering_final("你好", "fake"));
//   proxy.reply("POST", "/asr", {FakeReply::json(R"({"error":"x","code":"ERR_ASR_003"})", 500)});
//   ... connect to proxy.websocket_base_url() + "/asr/stream" ...
//   proxy.wait_for_stream_end(0); proxy.stream(0).audio();

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/test_server.hpp"

namespace talvoro::testing {

// One scripted answer of an HTTP route.
struct FakeReply {
  TestResponse response;
  std::chrono::milliseconds delay{0};  // waited on the connection's thread before answering

  static FakeReply json(std::string body, unsigned status = 200);
  static FakeReply text(std::string body, unsigned status = 200);
  static FakeReply stalled();  // never answers; the connection is held until the proxy stops
  FakeReply& after(std::chrono::milliseconds wait);
};

// The steps of one recognition WebSocket connection.
namespace asr_step {
struct ReadFrame {};        // read one frame (normally the start message)
struct ReadUntilFinish {};  // read until a text frame of type "finish" (or the connection ends)
struct ReadFrames {         // read this many frames
  std::size_t count = 1;
};
struct SendText {
  std::string text;
};
struct SendBinary {
  std::string bytes;
};
struct Wait {
  std::chrono::milliseconds duration;
};
struct Close {  // a close frame; code 0 sends one without payload
  std::uint16_t code = 1000;
  std::string reason;
};
struct Drop {};             // end the connection without a close frame
struct StopReading {};      // hold the connection without reading until the proxy stops
struct ReadUntilClosed {};  // keep reading (and recording) until the client goes away
}  // namespace asr_step

using AsrStreamStep = std::variant<asr_step::ReadFrame, asr_step::ReadUntilFinish, asr_step::ReadFrames,
                                   asr_step::SendText, asr_step::SendBinary, asr_step::Wait, asr_step::Close,
                                   asr_step::Drop, asr_step::StopReading, asr_step::ReadUntilClosed>;
using AsrStreamScript = std::vector<AsrStreamStep>;

// What one recognition connection brought.
struct AsrStreamRecord {
  TestRequest upgrade;
  std::vector<WebSocketMessage> frames;  // in arrival order
  std::optional<std::uint16_t> client_close_code;
  bool ended = false;

  std::vector<std::string> text_frames() const;
  // The audio as the service would assemble it: every binary frame, then the finish message's Base64
  // "last_chunk" when it has one.
  std::string audio() const;
  std::size_t binary_frame_count() const;
};

class FakeVoiceProxy {
 public:
  FakeVoiceProxy();                               // plain HTTP and WebSocket
  explicit FakeVoiceProxy(TlsIdentity identity);  // HTTPS and secure WebSocket with this certificate
  ~FakeVoiceProxy();
  FakeVoiceProxy(const FakeVoiceProxy&) = delete;
  FakeVoiceProxy& operator=(const FakeVoiceProxy&) = delete;

  // Server messages of the recognition protocol.
  static std::string ready(std::string_view request_id = "req-1");
  static std::string partial(std::string_view text, bool stable);
  static std::string final_result(std::string_view text, std::string_view provider);
  static std::string error(std::string_view code, std::string_view message);

  // A reply of the listen interface whose first transcript is `text`.
  static std::string listen_transcript(std::string_view text);

  // Start → ready → audio up to the finish → final → read until the client goes away.
  static AsrStreamScript answering_final(std::string_view text, std::string_view provider = "fake");

  // Scripts for the next recognition connections, one each; the last one stays for all later ones.
  // Until a test scripts one, connections run `answering_final("你好")`.
  void script_asr_stream(AsrStreamScript script);
  void script_asr_streams(std::vector<AsrStreamScript> scripts);

  // Replies of one HTTP route, one per request, the last one repeating. Defaults: "POST /asr" a
  // recognised "你好" from provider "fake"; "POST /rewrite" and "POST /rewrite/prewarm" an empty object;
  // "POST /v1/listen" the transcript "你好"; "POST /help-me-do" the answer "好的" from provider "fake"
  // (model "fake-1"); "POST /auto-dictionary/analyze" a verdict that learns nothing.
  void reply(std::string method, std::string path, std::vector<FakeReply> replies);

  std::string base_url() const;            // "http://127.0.0.1:port" or "https://…"
  std::string websocket_base_url() const;  // "ws://127.0.0.1:port" or "wss://…"
  TestServer& server() { return server_; }

  std::vector<TestRequest> requests() const;  // every request in arrival order
  std::vector<TestRequest> requests(std::string_view method, std::string_view path) const;
  bool wait_for_requests(std::string_view method, std::string_view path, std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds{10}) const;

  std::size_t stream_count() const;
  AsrStreamRecord stream(std::size_t index) const;
  bool wait_for_streams(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds{10}) const;
  bool wait_for_stream_end(std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds{10}) const;
  bool wait_for_frames(std::size_t index, std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds{10}) const;

 private:
  void install_routes();
  void run_stream(TestWebSocket& socket, const TestRequest& upgrade);
  TestResponse answer(const std::string& method, const std::string& path);
  void wait_until_stopped();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<AsrStreamScript> stream_scripts_;
  std::vector<AsrStreamRecord> streams_;
  std::map<std::pair<std::string, std::string>, std::vector<FakeReply>> replies_;
  TestServer server_;  // last: its threads use everything above
};

// The address of the automatic dictionary's analysis, which the runtime tests script and count.
inline constexpr std::string_view kAnalyzePath = "/auto-dictionary/analyze";

// The "format" field of a recognition upload's JSON body ("" when it has none).
std::string upload_format_of(const TestRequest& request);

}  // namespace talvoro::testing
