#pragma once

// One client of the local bridge: where its answers and notifications go, and what it has set up in
// the application (the pages it attached, its observer), undone when it goes away.
//
// Messages are queued and written by the connection's own writer thread, so whoever sends (the main
// thread, an emitter, the runtime) never waits for the client. A client that reads too slowly for its
// queue's limit is disconnected rather than allowed to hold anyone or to grow the queue.
//
// A client may end its sending side as soon as it has sent its last request (`nc -N`, `socat`): the
// answers it is owed, some of them made later elsewhere, still go out before the connection ends. A
// client that closes fully can be sent nothing more, but what it sent before its close is still read
// and run (`printf … | nc -U -q0`): only its answers go nowhere, and its connection ends without
// waiting for those still owed. A connection the bridge itself ends (its queue overflowed, or it
// finished) runs nothing more.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "framework/app_handle.hpp"
#include "framework/unix_socket.hpp"

namespace talvoro::framework {

class BridgeConnection {
 public:
  // Starts the writer over `stream`; fails when no thread can be had. Past `queue_limit` bytes of
  // unsent messages the connection is closed (one message always fits an empty queue).
  static std::expected<std::shared_ptr<BridgeConnection>, std::string> open(std::shared_ptr<UnixStream> stream,
                                                                             std::size_t queue_limit);
  ~BridgeConnection();
  BridgeConnection(const BridgeConnection&) = delete;
  BridgeConnection& operator=(const BridgeConnection&) = delete;

  // Queues one message line; from any thread, never waiting. Nothing once the connection is closed.
  void send(const common::json::Json& message);

  // One more answer to a request is owed to the client, until `answer_settled` (`BridgeReply` counts
  // its request so: from its making until its answer was sent, or no answer can come any more).
  void answer_owed();
  void answer_settled();

  // Ends the connection from its reader. Once every owed answer is settled, what is queued may still
  // be written for at most `drain`; then the stream is shut down and the writer has returned. Later
  // messages go nowhere. Owed answers are waited for as long as they take, unless nothing can be sent
  // any more first (a write failed, its client let the queue overflow or closed fully) or `hurry`
  // bounds the wait.
  void finish(std::chrono::milliseconds drain);
  // The server stops: a `finish` under way or to come returns by `until`, whatever is still owed.
  // From any thread.
  void hurry(std::chrono::steady_clock::time_point until);
  // The bridge has ended the connection: its client let the queue overflow, or it has finished. Its
  // reader runs nothing more. A client that went away (a write to it failed) has not ended it so:
  // what it sent before still runs, its answers going nowhere.
  bool ended();

  // Touched only by the operations, which run on the connection's own reader.
  std::vector<PageId> pages;
  std::optional<ListenerId> observer;

 private:
  BridgeConnection(std::shared_ptr<UnixStream> stream, std::size_t queue_limit);
  void write_queued();
  // The bridge ends the connection: nothing more is sent or run, and the stream is shut down.
  void close_locked();
  // A write failed, so the client closed or reads no more: nothing more is sent, but reading goes on.
  void lose_client_locked();

  const std::shared_ptr<UnixStream> stream_;
  const std::size_t queue_limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t owed_answers_ = 0;
  std::optional<std::chrono::steady_clock::time_point> hurried_until_;
  bool closed_ = false;     // nothing more is queued or written
  bool ended_ = false;      // the bridge ended the connection (`close_locked`)
  bool finishing_ = false;  // the reader ended and nothing is owed: the writer returns once the queue is empty
  bool writer_done_ = false;
  std::thread writer_;
};

}  // namespace talvoro::framework
