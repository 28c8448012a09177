/*
 * Runs a local test server that plays a voice service, with scripted HTTP replies and scripted
 * WebSocket conversations. A request takes its reply from a queue kept per method and path, while
 * each connection to the stream route runs one script and logs the frames it reads into its own
 * record. One mutex guards the queues, scripts, records and stop flag. The condition variable
 * announces stream progress and shutdown, waking both waiting tests and scripted delays. A stream
 * takes its script as it connects, so set scripts before the client does.
 */
#include "support/fake_voice_proxy.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "common/base64.hpp"
#include "support/eventually.hpp"

namespace talvoro::testing {
namespace {

using Json = nlohmann::ordered_json;

// Parses with exceptions turned off, so malformed text gives nullopt. Arrays and plain values are
// refused too, because `value()`, which callers use on the result, throws on anything but an
// object.
std::optional<Json> json_object_of(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return std::nullopt;
  }
  return parsed;
}

bool is_finish(const WebSocketMessage& message) {
  if (message.binary) {
    return false;
  }
  const auto parsed = json_object_of(message.payload);
  return parsed && parsed->value("type", "") == "finish";
}

}  // namespace

FakeReply FakeReply::json(std::string body, unsigned status) {
  return FakeReply{TestResponse::json(std::move(body), status)};
}

FakeReply FakeReply::text(std::string body, unsigned status) {
  return FakeReply{TestResponse::text(std::move(body), status)};
}

FakeReply FakeReply::stalled() { return FakeReply{TestResponse::stalled()}; }

// Returns the reply itself, so a delay can be chained onto a factory call.
FakeReply& FakeReply::after(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

std::vector<std::string> AsrStreamRecord::text_frames() const {
  std::vector<std::string> texts;
  for (const auto& frame : frames) {
    if (!frame.binary) {
      texts.push_back(frame.payload);
    }
  }
  return texts;
}

// Joins the audio in arrival order, including the tail that a finish message may carry as base64.
// A binary frame "ab" followed by a finish with `last_chunk` "Y2Q=" gives "abcd".
std::string AsrStreamRecord::audio() const {
  std::string audio;
  for (const auto& frame : frames) {
    if (frame.binary) {
      audio += frame.payload;
    } else if (is_finish(frame)) {
      // Can be dereferenced unchecked, since `is_finish` has just parsed the same payload into an
      // object.
      const auto parsed = json_object_of(frame.payload);
      if (parsed->contains("last_chunk") && (*parsed)["last_chunk"].is_string()) {
        const auto bytes = common::base64_decode((*parsed)["last_chunk"].get<std::string>());
        if (bytes) {
          audio.append(bytes->begin(), bytes->end());
        }
      }
    }
  }
  return audio;
}

std::size_t AsrStreamRecord::binary_frame_count() const {
  std::size_t count = 0;
  for (const auto& frame : frames) {
    count += frame.binary ? 1 : 0;
  }
  return count;
}

FakeVoiceProxy::FakeVoiceProxy() { install_routes(); }

FakeVoiceProxy::FakeVoiceProxy(TlsIdentity identity) : server_(std::move(identity)) { install_routes(); }

FakeVoiceProxy::~FakeVoiceProxy() {
  {
    // Sets the flag under the lock, so a waiter between checking it and going to sleep cannot miss
    // the notification. The server is stopped afterwards, when handlers waiting on a delay or a
    // StopReading step have been told to go on.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_.stop();
}

std::string FakeVoiceProxy::ready(std::string_view request_id) {
  return Json{{"type", "ready"}, {"request_id", request_id}}.dump();
}

std::string FakeVoiceProxy::partial(std::string_view text, bool stable) {
  return Json{{"type", "partial"}, {"text", text}, {"stable", stable}}.dump();
}

std::string FakeVoiceProxy::final_result(std::string_view text, std::string_view provider) {
  return Json{{"type", "final"}, {"text", text}, {"provider", provider}}.dump();
}

std::string FakeVoiceProxy::error(std::string_view code, std::string_view message) {
  return Json{{"type", "error"}, {"code", code}, {"error", message}}.dump();
}

std::string FakeVoiceProxy::listen_transcript(std::string_view text) {
  // Nests the text as results.channels[0].alternatives[0].transcript. The arrays are spelled out
  // because braces around key and value pairs alone would make objects.
  return Json{{"results", {{"channels", Json::array({{{"alternatives", Json::array({{{"transcript", text}}})}}})}}}}
      .dump();
}

// Reads one frame before saying ready, and after the final result goes on reading, so that the
// client is the one to end the connection.
AsrStreamScript FakeVoiceProxy::answering_final(std::string_view text, std::string_view provider) {
  return {asr_step::ReadFrame{}, asr_step::SendText{ready()}, asr_step::ReadUntilFinish{},
          asr_step::SendText{final_result(text, provider)}, asr_step::ReadUntilClosed{}};
}

void FakeVoiceProxy::script_asr_stream(AsrStreamScript script) { script_asr_streams({std::move(script)}); }

// Replaces the scripts for streams still to come; running ones keep their copy. An empty list
// brings back the default conversation.
void FakeVoiceProxy::script_asr_streams(std::vector<AsrStreamScript> scripts) {
  std::lock_guard lock(mutex_);
  stream_scripts_ = std::move(scripts);
}

void FakeVoiceProxy::install_routes() {
  server_.websocket("/asr/stream",
                    [this](TestWebSocket& socket, const TestRequest& upgrade) { run_stream(socket, upgrade); });
  reply("POST", "/asr", {FakeReply::json(R"({"text":"你好","provider":"fake"})")});
  reply("POST", "/rewrite", {FakeReply::json("{}")});
  reply("POST", "/rewrite/prewarm", {FakeReply::json("{}")});
  reply("POST", "/v1/listen", {FakeReply::json(listen_transcript("你好"))});
  reply("POST", "/help-me-do", {FakeReply::json(R"({"ok":true,"text":"好的","provider":"fake","model":"fake-1"})")});
  reply("POST", std::string(kAnalyzePath), {FakeReply::json(R"({"learn":false})")});
}

void FakeVoiceProxy::reply(std::string method, std::string path, std::vector<FakeReply> replies) {
  {
    // Stores the replies before adding the route, so the first request through it finds them.
    // Handlers look the queue up on each request, so calling this again for a path replaces what
    // it answers.
    std::lock_guard lock(mutex_);
    replies_[{method, path}] = std::move(replies);
  }
  server_.route(method, path, [this, method, path](const TestRequest&) { return answer(method, path); });
}

TestResponse FakeVoiceProxy::answer(const std::string& method, const std::string& path) {
  FakeReply next;
  {
    std::lock_guard lock(mutex_);
    auto& queue = replies_[{method, path}];
    if (queue.empty()) {
      return TestResponse::text("no scripted reply", 404);
    }
    next = queue.front();
    // The last reply is kept and repeats: with A and B queued, three requests get A, B and B.
    if (queue.size() > 1) {
      queue.erase(queue.begin());
    }
  }
  if (next.delay.count() > 0) {
    // The reply was already taken from the queue, so a slow answer does not hold up or reorder
    // others. Waiting gives up the mutex and ends early on shutdown, after which the reply is
    // still returned.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, next.delay, [this] { return stopping_; });
  }
  return next.response;
}

void FakeVoiceProxy::wait_until_stopped() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_; });
}

void FakeVoiceProxy::run_stream(TestWebSocket& socket, const TestRequest& upgrade) {
  std::size_t index = 0;
  AsrStreamScript script;
  {
    std::lock_guard lock(mutex_);
    // Keeps an index, not a reference, because another stream's `push_back` may move the records.
    index = streams_.size();
    streams_.push_back(AsrStreamRecord{upgrade, {}, std::nullopt, false});
    if (stream_scripts_.empty()) {
      script = answering_final("你好");
    } else {
      script = stream_scripts_.front();
      // As with the replies, the last script stays and serves all later streams.
      if (stream_scripts_.size() > 1) {
        stream_scripts_.erase(stream_scripts_.begin());
      }
    }
  }
  changed_.notify_all();

  // One frame into the record; false once the connection is gone.
  const auto read_one = [&]() -> std::optional<WebSocketMessage> {
    // Reads without holding the mutex, since this can block for as long as the client is silent
    // and tests must still be able to query the records.
    auto message = socket.read();
    if (message) {
      std::lock_guard lock(mutex_);
      streams_[index].frames.push_back(*message);
    }
    changed_.notify_all();
    return message;
  };

  bool open = true;
  for (const auto& step : script) {
    // Once the connection is gone or closed, the remaining steps are skipped and only the end of
    // the stream is recorded.
    if (!open) {
      break;
    }
    if (std::holds_alternative<asr_step::ReadFrame>(step)) {
      open = read_one().has_value();
    } else if (const auto* frames = std::get_if<asr_step::ReadFrames>(&step)) {
      for (std::size_t i = 0; i < frames->count && open; ++i) {
        open = read_one().has_value();
      }
    } else if (std::holds_alternative<asr_step::ReadUntilFinish>(step)) {
      for (;;) {
        const auto message = read_one();
        if (!message) {
          open = false;
          break;
        }
        // The finish frame is already in the record by now, as are the audio frames read before
        // it.
        if (is_finish(*message)) {
          break;
        }
      }
    } else if (std::holds_alternative<asr_step::ReadUntilClosed>(step)) {
      while (read_one()) {
      }
      open = false;
    } else if (const auto* text = std::get_if<asr_step::SendText>(&step)) {
      open = socket.send_text(text->text);
    } else if (const auto* binary = std::get_if<asr_step::SendBinary>(&step)) {
      open = socket.send_binary(binary->bytes);
    } else if (const auto* wait = std::get_if<asr_step::Wait>(&step)) {
      std::unique_lock lock(mutex_);
      // Shutdown cuts the pause short, but the script then carries on with its next step.
      changed_.wait_for(lock, wait->duration, [this] { return stopping_; });
    } else if (const auto* close = std::get_if<asr_step::Close>(&step)) {
      socket.close(close->code, close->reason);
      open = false;
    } else if (std::holds_alternative<asr_step::Drop>(step)) {
      // Unlike Close, this sends no code or reason; the handler just returns.
      open = false;
    } else if (std::holds_alternative<asr_step::StopReading>(step)) {
      // Holds the connection open without reading until the proxy is destroyed, so a client that
      // keeps sending gets no further frames taken.
      wait_until_stopped();
      open = false;
    }
  }

  {
    // Sets both fields under one lock, so whoever sees `ended` also sees the close code.
    std::lock_guard lock(mutex_);
    streams_[index].ended = true;
    streams_[index].client_close_code = socket.peer_close_code();
  }
  changed_.notify_all();
}

std::string FakeVoiceProxy::base_url() const { return server_.base_url(); }

std::string FakeVoiceProxy::websocket_base_url() const { return server_.websocket_base_url(); }

std::vector<TestRequest> FakeVoiceProxy::requests() const { return server_.requests(); }

std::vector<TestRequest> FakeVoiceProxy::requests(std::string_view method, std::string_view path) const {
  std::vector<TestRequest> matching;
  for (auto& request : server_.requests()) {
    if (request.method == method && request.path() == path) {
      matching.push_back(std::move(request));
    }
  }
  return matching;
}

bool FakeVoiceProxy::wait_for_requests(std::string_view method, std::string_view path, std::size_t count,
                                       std::chrono::milliseconds limit) const {
  // Polls instead of waiting on `changed_`, because the requests are kept by the server, which
  // does not signal it.
  return eventually([&] { return requests(method, path).size() >= count; }, limit);
}

std::size_t FakeVoiceProxy::stream_count() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

AsrStreamRecord FakeVoiceProxy::stream(std::size_t index) const {
  std::lock_guard lock(mutex_);
  // An index out of range gives a default record, not an error, so wait for the stream before
  // reading from it.
  return index < streams_.size() ? streams_[index] : AsrStreamRecord{};
}

bool FakeVoiceProxy::wait_for_streams(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return streams_.size() >= count; });
}

bool FakeVoiceProxy::wait_for_stream_end(std::size_t index, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Checks the index first, since the wait may begin before that stream has connected.
  return changed_.wait_for(lock, limit, [&] { return index < streams_.size() && streams_[index].ended; });
}

bool FakeVoiceProxy::wait_for_frames(std::size_t index, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit,
                           [&] { return index < streams_.size() && streams_[index].frames.size() >= count; });
}

std::string upload_format_of(const TestRequest& request) {
  // Gives "" when the body has no format field, but throws when the body is not a JSON object.
  return nlohmann::json::parse(request.body).value("format", "");
}

}  // namespace talvoro::testing
