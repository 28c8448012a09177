// Connecting and the session task. The only source of the stream client that includes Beast.

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <utility>

#include "common/ascii.hpp"
#include "common/async_runtime/await_on.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/asr_orchestrator/asr_error_codes.hpp"
#include "core/asr_stream_client/asr_stream_client.hpp"
#include "core/http_client/detail/connection.hpp"
#include "core/http_client/detail/tls_context.hpp"
#include "core/proxy_route/proxy_route.hpp"

namespace talvoro::core {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace log = common::log;
using boost::system::error_code;
using http::detail::Connection;

namespace {

using ConnectResult = std::expected<AsrStreamConnection, std::string>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Passed to the connection settings. The WebSocket layer has neither pings nor an idle limit once
// the handshake is done.
constexpr std::chrono::seconds kTcpKeepaliveIdle{30};

// The HTTP form of a WebSocket address, which the connection code understands; none for other schemes.
std::optional<std::string> http_form_of(std::string_view url) {
  // Six characters are enough for the longer scheme, and substr from 0 also accepts a shorter or
  // empty address. Only this copy is lowered, so the rest of the address keeps its case.
  const std::string lower = common::ascii::to_lower(url.substr(0, 6));
  if (lower.starts_with("ws://")) {
    return fmt::format("http://{}", url.substr(5));
  }
  if (lower.starts_with("wss://")) {
    return fmt::format("https://{}", url.substr(6));
  }
  return std::nullopt;
}

// One connection's session: a reader and a writer coroutine on one strand, sharing the socket.
template <typename Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  // The stream must belong to the given connection, because the WebSocket layer keeps only a
  // reference to it. The timer is bound to the strand, so its handler cannot run at the same time
  // as the two loops.
  Session(std::unique_ptr<Connection> connection, Stream& stream, asio::any_io_executor strand,
          std::chrono::milliseconds write_timeout)
      : connection_(std::move(connection)), ws_(stream), write_timer_(strand), write_timeout_(write_timeout) {}

  // The upgrade, within the deadline already set on the connection.
  asio::awaitable<error_code> handshake(const http::detail::Target& target, HeaderList headers) {
    // Has to be installed before async_handshake, which calls it while building the upgrade
    // request. set() replaces a field of the same name, so the last entry wins if a name is listed
    // twice.
    ws_.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& request) {
      for (const auto& [name, value] : headers) {
        request.set(name, value);
      }
    }));
    error_code error;
    co_await ws_.async_handshake(target.host_header, target.request_target,
                                 asio::redirect_error(asio::use_awaitable, error));
    // The connect deadline would otherwise stay on the TCP stream and cut off a long recognition
    // session.
    connection_->tcp().expires_never();
    // Bounds the closing handshake after a peer's close frame; reads stay unbounded.
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = write_timeout_;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    co_return error;
  }

  // Writes one frame within the write limit; the failure's description, or none.
  asio::awaitable<std::optional<std::string>> write_frame(std::string_view payload, bool binary) {
    // Audio goes out as binary messages and control messages as text. The payload is only viewed,
    // so the caller must keep its bytes alive until this coroutine finishes. Calls must not
    // overlap, since Beast allows one write at a time: start_session writes before the loops
    // exist, and afterwards only write_loop does.
    ws_.binary(binary);
    // Cancelling a timer does not recall a handler that is already queued. If write 7 completes
    // just as its timer fires, pending_write_ is 0 or 8 by the time the handler runs, so it does
    // not match 7 and the socket stays open.
    const std::uint64_t generation = ++write_generation_;
    pending_write_ = generation;
    write_timer_.expires_after(write_timeout_);
    // The weak pointer keeps a waiting timer from prolonging the session's life.
    write_timer_.async_wait([weak = this->weak_from_this(), generation](error_code error) {
      const auto self = weak.lock();
      if (!error && self && self->pending_write_ == generation) {
        // The flag is set before the close because closing makes the pending read and write fail,
        // and both loops use it to tell a timeout from a socket error.
        self->write_expired_ = true;
        self->connection_->close();
      }
    });
    error_code error;
    co_await ws_.async_write(asio::buffer(payload.data(), payload.size()),
                             asio::redirect_error(asio::use_awaitable, error));
    pending_write_ = 0;
    write_timer_.cancel();
    // Tested before the error, since the aborted write would otherwise be reported as a mere
    // cancelled operation. The flag is never cleared: after one expired write the socket is gone
    // for good.
    if (write_expired_) {
      co_return fmt::format("write timed out after {}ms", write_timeout_.count());
    }
    if (error) {
      co_return error.message();
    }
    co_return std::nullopt;
  }

  // Must run before the loops are spawned, because write_loop dereferences commands_ without a
  // check.
  void attach(common::ChannelReceiver<StreamCommand> commands, common::ChannelSender<AsrStreamEvent> events) {
    commands_.emplace(std::move(commands));
    events_.emplace(std::move(events));
  }

  // Static with an owning pointer as parameter, so the coroutine frame keeps the session alive; a
  // member coroutine would hold only a bare this. The writer can end the session while this loop
  // is suspended, so ended_ is read again after a wait.
  static asio::awaitable<void> read_loop(std::shared_ptr<Session> self) {
    beast::flat_buffer buffer;
    for (;;) {
      // Drops the previous message, since async_read appends to whatever the buffer still holds.
      buffer.clear();
      error_code error;
      co_await self->ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
      // After an expired write the writer reports; the read only failed because the socket was closed.
      if (self->ended_ || self->write_expired_) {
        co_return;
      }
      // Beast gives this error once the peer's close frame has been handled, and the frame's code
      // and reason can then be read from the stream.
      if (error == websocket::error::closed) {
        const std::string reason = sanitized_ws_close_reason(close_frame_of(self->ws_.reason()));
        log::write("[asr-stream-client] WS 关闭: {}", reason);
        AsrStreamEvent closed = asr_stream_event::Disconnected{reason};
        co_await self->end_with(std::move(closed));
        co_return;
      }
      // The connection ended without a close frame: eof on a plain socket, stream_truncated when
      // TLS was cut off without its own shutdown.
      if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        AsrStreamEvent ended = asr_stream_event::Disconnected{"WS stream ended"};
        co_await self->end_with(std::move(ended));
        co_return;
      }
      if (error) {
        log::write("[asr-stream-client] WS 读取错误: {}", error.message());
        AsrStreamEvent broken = asr_stream_event::Disconnected{fmt::format("WS error: {}", error.message())};
        co_await self->end_with(std::move(broken));
        co_return;
      }
      if (!self->ws_.got_text()) {
        continue;  // binary frames carry nothing for the client
      }
      const std::string text = beast::buffers_to_string(buffer.data());
      auto message = decode_server_message(text);
      // One unreadable message ends the session. The log gets the fault and the byte length, not
      // the text.
      if (!message) {
        log::write("[asr-stream-client] parse downstream message failed: {}, message_len={}", message.error(),
                   text.size());
        AsrStreamEvent unreadable = asr_stream_event::Error{std::string(kAsrProtocolErrorCode),
                                                            fmt::format("下行消息解析失败: {}", message.error())};
        co_await self->end_with(std::move(unreadable));
        co_return;
      }
      AsrStreamEvent event = parse_server_message(std::move(*message));
      if (const auto* partial = std::get_if<asr_stream_event::Partial>(&event)) {
        log::write("[asr-stream-client] partial received: text_len={}", common::utf8::char_count(partial->text));
      }
      // Final and Error take the path that closes the socket before the event is delivered, while
      // Ready and Partial leave it open and the loop reads on.
      if (std::holds_alternative<asr_stream_event::Final>(event) ||
          std::holds_alternative<asr_stream_event::Error>(event)) {
        co_await self->end_with(std::move(event));
        co_return;
      }
      if (!co_await self->report(std::move(event))) {
        co_return;
      }
    }
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) {
    for (;;) {
      std::optional<StreamCommand> command = co_await self->commands_->receive();
      // stop() closes the command channel this loop waits on. Testing ended_ first keeps an empty
      // result caused by that from being taken for dropped handles, which would send a cancel
      // message on a closed socket.
      if (self->ended_) {
        co_return;
      }
      if (!command) {  // every handle is gone
        const std::string cancel = cancel_message();
        // The result is ignored because the session ends next either way.
        co_await self->write_frame(cancel, false);
        self->end_silently();
        co_return;
      }
      if (auto* audio = std::get_if<stream_command::Audio>(&*command)) {
        // A view into the command, which stays in this coroutine's frame until the write has
        // completed.
        const std::string_view bytes(reinterpret_cast<const char*>(audio->bytes.data()), audio->bytes.size());
        const auto failure = co_await self->write_frame(bytes, true);
        // The reader may have ended the session during the write, for example on a Final. The
        // write then fails only because the socket was closed, and that is not worth an event.
        if (self->ended_) {
          co_return;
        }
        if (failure) {
          log::write("[asr-stream-client] 发送 audio chunk 失败: {}", *failure);
          AsrStreamEvent failed = asr_stream_event::Disconnected{fmt::format("send failed: {}", *failure)};
          co_await self->end_with(std::move(failed));
          co_return;
        }
        continue;
      }
      // Whatever is not Audio is taken to be Finish; std::get would throw for a further kind of
      // command, so a new one needs its own branch above.
      const auto& finish = std::get<stream_command::Finish>(*command);
      const std::string finish_text = finish_message(finish.last_chunk);
      // A sent finish does not end the loop. The socket stays open for the reader to receive the
      // final result, and this loop goes back to waiting for commands or for the handles to be
      // dropped.
      const auto failure = co_await self->write_frame(finish_text, false);
      if (self->ended_) {
        co_return;
      }
      if (failure) {
        log::write("[asr-stream-client] 发送 finish 失败: {}", *failure);
        AsrStreamEvent failed = asr_stream_event::Disconnected{fmt::format("finish send failed: {}", *failure)};
        // report() is used in place of end_with(), so the session outlives this event and the
        // reader can still deliver what the server sent. When report() fails but ended_ is unset,
        // the handles are gone too, and the next receive() leads to the cancel message.
        if (!co_await self->report(std::move(failed)) && self->ended_) {
          co_return;
        }
        // A broken socket shows in the next read; an expired write closed it already, so nothing will.
        if (self->write_expired_) {
          self->end_silently();
          co_return;
        }
      }
    }
  }

 private:
  static std::optional<WsCloseFrame> close_frame_of(const websocket::close_reason& reason) {
    if (reason.code == websocket::close_code::none) {
      return std::nullopt;
    }
    // The reason is copied into an owned string, independent of the stream's storage.
    return WsCloseFrame{static_cast<std::uint16_t>(reason.code),
                        std::string(reason.reason.data(), reason.reason.size())};
  }

  // Reports a non-terminal event; false once the session has ended or nobody listens any more. A caller
  // that dropped only its events ends the session here; one that dropped its handle as well is told
  // so by the writer, which sends the cancel message and then ends the session.
  asio::awaitable<bool> report(AsrStreamEvent event) {
    // events_ is empty before attach() and again after stop().
    if (ended_ || !events_) {
      co_return false;
    }
    if (const auto sent = co_await events_->send(std::move(event)); !sent) {
      if (!commands_->senders_gone()) {
        end_silently();
      }
      co_return false;
    }
    // Read again because the other loop may have ended the session while the send was waiting.
    co_return !ended_;
  }

  // Ends the session and reports its last event.
  asio::awaitable<void> end_with(AsrStreamEvent event) {
    if (ended_) {
      co_return;
    }
    // stop() sets ended_ before the send can suspend, so a second call from the other loop returns
    // at once and at most one last event goes out. The sender now lives in this frame, and the
    // caller's stream ends only after that event has been handed over.
    auto events = stop();
    if (events) {
      (void)co_await events->send(std::move(event));  // a caller that is gone needs no last event
    }
    log::line("[asr-stream-client] background task 结束");
  }

  void end_silently() {
    if (!ended_) {
      // The returned sender is dropped on the spot, so the caller's stream ends without a last
      // event.
      stop();
      log::line("[asr-stream-client] background task 结束");
    }
  }

  // Closes the socket without a close frame, refuses further commands and hands back the event sender,
  // whose drop ends the caller's event stream.
  std::optional<common::ChannelSender<AsrStreamEvent>> stop() {
    // Set first, so that a loop woken by the closing steps below already finds the session ended.
    ended_ = true;
    connection_->close();
    if (commands_) {
      commands_->close();
    }
    std::optional<common::ChannelSender<AsrStreamEvent>> events = std::move(events_);
    // A moved-from optional still counts as holding a value; without the reset, report() would go
    // on to use the emptied sender.
    events_.reset();
    return events;
  }

  std::unique_ptr<Connection> connection_;  // first: the socket outlives the WebSocket over it
  websocket::stream<Stream&> ws_;
  asio::steady_timer write_timer_;
  std::chrono::milliseconds write_timeout_;
  // Incremented before use, so the first write is 1 and a real write is never mistaken for the 0
  // that means none.
  std::uint64_t write_generation_ = 0;
  std::uint64_t pending_write_ = 0;  // generation of the write in flight, 0 for none
  bool write_expired_ = false;
  bool ended_ = false;
  // Both channel ends stay empty until attach(), which happens only after the start message has
  // been sent.
  std::optional<common::ChannelReceiver<StreamCommand>> commands_;
  std::optional<common::ChannelSender<AsrStreamEvent>> events_;
};

// What start_session needs, held by value: the coroutine's frame then owns start_text for as long
// as the write views it.
struct StartRequest {
  http::detail::Target target;
  HeaderList headers;
  std::string start_text;
  std::string trace_id;
  std::chrono::milliseconds handshake_timeout;
  std::chrono::milliseconds write_timeout;
};

template <typename Stream>
asio::awaitable<ConnectResult> start_session(std::unique_ptr<Connection> connection, Stream& stream,
                                             asio::any_io_executor strand, StartRequest request) {
  // The session takes over the connection that contains the stream. On each early return below,
  // the last owner goes away and the connection is destroyed with it.
  auto session = std::make_shared<Session<Stream>>(std::move(connection), stream, strand, request.write_timeout);
  const error_code error = co_await session->handshake(request.target, std::move(request.headers));
  if (error) {
    // The upgrade runs under the deadline set when the connection was opened, so its expiry is
    // reported with the same wording and limit as a timeout while connecting.
    if (error == beast::error::timeout) {
      co_return std::unexpected(
          fmt::format("[asr-stream-client] WS 握手超时 ({}ms)", request.handshake_timeout.count()));
    }
    co_return std::unexpected(fmt::format("[asr-stream-client] WS 连接失败: upgrade: {}", error.message()));
  }
  // Sent before the loops are spawned, which makes it the first message on the socket and rules
  // out a second write at the same time.
  const auto failure = co_await session->write_frame(request.start_text, false);
  if (failure) {
    co_return std::unexpected(fmt::format("[asr-stream-client] 发送 start 失败: {}", *failure));
  }
  log::write("[asr-stream-client] start 已发送, trace_id={}", request.trace_id);

  auto commands = common::make_channel<StreamCommand>(kStreamCommandCapacity);
  auto events = common::make_channel<AsrStreamEvent>(kStreamEventCapacity);
  session->attach(std::move(commands.receiver), std::move(events.sender));
  // Each loop holds its own reference to the session, which is freed once both have returned.
  // Sharing one strand lets them use ended_ and the other members without a lock.
  asio::co_spawn(strand, Session<Stream>::read_loop(session), asio::detached);
  asio::co_spawn(strand, Session<Stream>::write_loop(session), asio::detached);
  // The caller's ends of the two channels. Dropping every handle makes the writer send cancel;
  // dropping only the event receiver ends the session at the next report.
  co_return AsrStreamConnection{std::move(events.receiver), AsrStreamHandle(std::move(commands.sender))};
}

// Shared read-only by the connects of one client. Each running connect holds a reference, so the
// TLS context survives even if the client object is destroyed meanwhile.
struct ClientState {
  asio::any_io_executor executor;
  AsrStreamClientOptions options;
  std::unique_ptr<http::detail::ClientTlsContext> tls;
  http::ProxySettings direct;  // the recognition socket never goes through a proxy
};

struct ConnectRequest {
  std::string url;
  std::string trace_id;
  std::vector<std::string> hotwords;
  std::uint32_t chunk_ms = 0;
  std::string language;
  std::optional<std::string> purpose;
  bool opus = false;
};

// The connect itself, on the session's strand so that every use of the socket happens there.
asio::awaitable<ConnectResult> connect(std::shared_ptr<const ClientState> impl, asio::any_io_executor strand,
                                       ConnectRequest request) {
  log::write("[asr-stream-client] 连接 {}", sanitized_address(request.url));

  const auto http_url = http_form_of(request.url);
  if (!http_url) {
    co_return std::unexpected(std::string("[asr-stream-client] WS 请求构造失败: unsupported address scheme"));
  }
  auto target = http::detail::parse_target(*http_url);
  if (!target) {
    co_return std::unexpected(fmt::format("[asr-stream-client] WS 请求构造失败: {}", target.error().message));
  }

  HeaderList headers;
  if (impl->options.credentials) {
    if (auto token = impl->options.credentials->voice_token_for_url(request.url)) {
      // The two tokens are treated differently: an unusable voice token fails the connect, while
      // an unusable user token below is merely left out. The error text does not quote the token.
      if (has_header_control_character(*token)) {
        co_return std::unexpected(std::string("[asr-stream-client] VOICE_PROXY_TOKEN 含非法 header 字符"));
      }
      headers.emplace_back("X-Voice-Token", std::move(*token));
    }
    if (const auto user = impl->options.credentials->proxy_user_token()) {
      std::string bearer = fmt::format("Bearer {}", *user);
      if (!has_header_control_character(bearer)) {
        headers.emplace_back("Authorization", std::move(bearer));
      }
    }
  }

  const auto limit = impl->options.handshake_timeout;
  const http::detail::ConnectSettings settings{impl->direct, *impl->tls, kTcpKeepaliveIdle};
  // The deadline is one fixed point in time, not a limit per step. With a limit of 5000 ms, an
  // opening that takes 3000 ms leaves 2000 ms for the WebSocket upgrade.
  auto opened =
      co_await http::detail::open_connection(strand, *target, settings, std::chrono::steady_clock::now() + limit);
  if (!opened) {
    if (opened.error().is_timeout()) {
      co_return std::unexpected(fmt::format("[asr-stream-client] WS 握手超时 ({}ms)", limit.count()));
    }
    co_return std::unexpected(fmt::format("[asr-stream-client] WS 连接失败: {}", opened.error().message));
  }

  // trace_id is needed twice, inside the start message and for the log line after sending, so it
  // is copied rather than moved.
  StartRequest start{std::move(*target),
                     std::move(headers),
                     start_message(request.trace_id, request.hotwords, request.chunk_ms, request.language,
                                   request.purpose, request.opus),
                     request.trace_id,
                     limit,
                     impl->options.write_timeout};
  std::unique_ptr<Connection> connection = std::move(*opened);
  // The reference is taken before begin moves the pointer away. Moving a unique_ptr does not move
  // the object it owns, so this reference and the stream passed to the callback stay valid. begin
  // empties connection and start, so it may run only once.
  Connection& raw = *connection;
  auto begin = [&](auto& stream) { return start_session(std::move(connection), stream, strand, std::move(start)); };
  auto started = raw.visit(begin);
  // The awaitable from visit() has not started yet; it already owns its arguments and does its
  // work here.
  co_return co_await std::move(started);
}

// `await_on` hands results back through co_spawn's default-constructed value, which `ConnectResult` lacks.
asio::awaitable<std::optional<ConnectResult>> connect_on_strand(std::shared_ptr<const ClientState> impl,
                                                                asio::any_io_executor strand, ConnectRequest request) {
  co_return co_await connect(std::move(impl), std::move(strand), std::move(request));
}

}  // namespace

struct AsrStreamClient::Impl : ClientState {};

std::expected<AsrStreamClient, std::string> AsrStreamClient::create(asio::any_io_executor executor,
                                                                    AsrStreamClientOptions options) {
  // Built once and reused by each connect. If the context cannot be made from the given options,
  // no client is created; nothing touches the network yet.
  auto tls = http::detail::make_client_tls_context(options.extra_root_certificates_pem);
  if (!tls) {
    return std::unexpected(std::move(tls.error()));
  }
  auto impl = std::make_shared<Impl>();
  impl->executor = std::move(executor);
  impl->options = std::move(options);
  impl->tls = std::move(*tls);
  return AsrStreamClient(std::move(impl));
}

asio::awaitable<ConnectResult> AsrStreamClient::connect_with_context(std::string url, std::string trace_id,
                                                                     std::vector<std::string> hotwords,
                                                                     std::uint32_t chunk_ms, std::string language,
                                                                     std::optional<std::string> purpose,
                                                                     bool opus) const {
  // A new strand for each connection keeps the work of one session in sequence while separate
  // sessions can run in parallel.
  const asio::any_io_executor strand = asio::make_strand(impl_->executor);
  ConnectRequest request{std::move(url),
                         std::move(trace_id),
                         std::move(hotwords),
                         chunk_ms,
                         std::move(language),
                         std::move(purpose),
                         opus};
  // Shares ownership with impl_ while pointing at its base part, so the state lives until the
  // connect is done.
  std::shared_ptr<const ClientState> state(impl_, impl_.get());
  // Named, not a temporary: g++ 12 destroys a temporary built inside a co_await expression twice.
  auto connecting = connect_on_strand(std::move(state), strand, std::move(request));
  auto connected = co_await common::await_on(strand, std::move(connecting));
  // connect_on_strand returns a filled optional on both success and failure; a failed connect is
  // the error inside it.
  co_return std::move(*connected);
}

}  // namespace talvoro::core
