#pragma once

// A bounded multi-producer channel for Asio coroutines, with the semantics our queues need (the Asio
// experimental channels discard queued items on close and never wake a blocked sender):
// - `Sender::try_send` never waits: it fails with `Full` or `Closed`.
// - `Sender::send` waits for room; it fails with "channel closed" when the receiver goes away,
//   also while it is waiting.
// - `Receiver::receive` waits for the next item; it yields nothing once every sender is gone and the
//   queued items are drained, so producers end a stream by dropping their senders.
// - Dropping the `Receiver` closes the channel: queued items are dropped and waiting senders fail.
// - A waiting `send` or `receive` is cancelled through its cancellation slot (a task's `abort()`): it
//   completes at once with `operation_aborted` (awaited: a `boost::system::system_error`), and the
//   channel is left as if it had never waited: an aborted receive takes no item, so the next item goes
//   to the next receiver; an aborted send queues nothing. A cancellation that comes after an item was
//   already handed to the receive lets it complete with that item.
// Completions are posted to the waiting operation's associated executor once the channel's lock is
// released: posting may run or destroy the handler on the spot (a strand whose context is shutting down
// destroys it at once), and a destroyed handler may own a sender or receiver of this very channel, which
// then takes the lock again. Items the channel drops are destroyed outside the lock for the same reason.
// The cancellation must be emitted on the operation's executor (as `spawn_task` does).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace talvoro::common {

enum class TrySendError : std::uint8_t { Full, Closed };

inline constexpr std::string_view kChannelClosedText = "channel closed";

constexpr std::string_view to_text(TrySendError error) {
  return error == TrySendError::Full ? "no available capacity" : kChannelClosedText;
}

namespace channel_detail {

// A waiting operation: its handler with the executor it completes on and its cancellation slot. The
// executor is taken from the concrete handler when the operation starts, because a type-erased
// handler's executor does not reliably honour "never run inline", and running a completion inline
// under the channel's lock would re-enter the channel.
template <typename Signature>
struct Waiter {
  boost::asio::any_completion_handler<Signature> handler;
  boost::asio::any_io_executor executor;
  boost::asio::cancellation_slot slot;
  std::uint64_t id = 0;  // set by the channel when the operation has to wait
};

template <typename Signature, typename Handler>
Waiter<Signature> make_waiter(Handler handler) {
  boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
  boost::asio::cancellation_slot slot = boost::asio::get_associated_cancellation_slot(handler);
  return Waiter<Signature>{boost::asio::any_completion_handler<Signature>(std::move(handler)), std::move(executor),
                           slot};
}

// No error: the operation did what it was asked.
inline const boost::system::error_code kDone{};

// The operation is over once its completion runs, so its cancellation handler goes first: a later
// cancellation of the same task must not reach a channel it no longer waits on.
template <typename Signature, typename... Args>
void post_completion(Waiter<Signature> waiter, boost::system::error_code error, Args... args) {
  boost::asio::post(waiter.executor, [handler = std::move(waiter.handler), slot = waiter.slot, error,
                                      ... args = std::move(args)]() mutable {
    if (slot.is_connected()) {
      slot.clear();
    }
    std::move(handler)(error, std::move(args)...);
  });
}

// The completions one channel call decided on, posted only after the call has released the lock. Never
// post them while holding it (see the header comment); destroying unposted ones is as unsafe.
class Completions {
 public:
  Completions() = default;
  Completions(const Completions&) = delete;
  Completions& operator=(const Completions&) = delete;

  template <typename Signature, typename... Args>
  void add(Waiter<Signature> waiter, boost::system::error_code error, Args... args) {
    posts_.emplace_back([waiter = std::move(waiter), error, ... args = std::move(args)]() mutable {
      post_completion(std::move(waiter), error, std::move(args)...);
    });
  }

  // In the order they were added.
  void post() {
    std::vector<std::move_only_function<void()>> posts = std::move(posts_);
    posts_.clear();
    for (auto& post : posts) {
      post();
    }
  }

 private:
  std::vector<std::move_only_function<void()>> posts_;
};

template <typename T>
class Core : public std::enable_shared_from_this<Core<T>> {
 public:
  using SendResult = std::expected<void, std::string>;
  using ReceiveWaiter = Waiter<void(boost::system::error_code, std::optional<T>)>;
  using SendWaiter = Waiter<void(boost::system::error_code, SendResult)>;

  explicit Core(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  std::expected<void, TrySendError> try_send(T value) {
    Completions done;
    {
      std::lock_guard lock(mutex_);
      if (receiver_closed_) {
        return std::unexpected(TrySendError::Closed);
      }
      if (!hand_to_waiting_receiver(value, done)) {
        if (items_.size() >= capacity_) {
          return std::unexpected(TrySendError::Full);
        }
        items_.push_back(std::move(value));
      }
    }
    done.post();
    return {};
  }

  void start_send(T value, SendWaiter handler) {
    Completions done;
    {
      std::lock_guard lock(mutex_);
      if (receiver_closed_) {
        done.add(std::move(handler), kDone, SendResult(std::unexpected(std::string(kChannelClosedText))));
      } else if (hand_to_waiting_receiver(value, done)) {
        done.add(std::move(handler), kDone, SendResult());
      } else if (items_.size() < capacity_) {
        items_.push_back(std::move(value));
        done.add(std::move(handler), kDone, SendResult());
      } else {
        park(handler, &Core::cancel_send);
        blocked_senders_.emplace_back(std::move(value), std::move(handler));
      }
    }
    done.post();
  }

  void start_receive(ReceiveWaiter handler) {
    Completions done;
    {
      std::lock_guard lock(mutex_);
      if (auto item = pop_locked(done)) {
        done.add(std::move(handler), kDone, std::optional<T>(std::move(*item)));
      } else if (sender_count_ == 0 || receiver_closed_) {
        done.add(std::move(handler), kDone, std::optional<T>());
      } else {
        park(handler, &Core::cancel_receive);
        waiting_receivers_.push_back(std::move(handler));
      }
    }
    done.post();
  }

  std::optional<T> try_receive() {
    Completions done;
    std::optional<T> item;
    {
      std::lock_guard lock(mutex_);
      item = pop_locked(done);
    }
    done.post();
    return item;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  bool receiver_closed() const {
    std::lock_guard lock(mutex_);
    return receiver_closed_;
  }

  bool senders_gone() const {
    std::lock_guard lock(mutex_);
    return sender_count_ == 0;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++sender_count_;
  }

  void remove_sender() {
    Completions done;
    {
      std::lock_guard lock(mutex_);
      if (--sender_count_ == 0) {
        // Receivers only wait on an empty queue, so nothing more can reach them.
        wake_receivers_with_end(done);
      }
    }
    done.post();
  }

  void close_receiver() {
    Completions done;
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      receiver_closed_ = true;
      dropped = std::exchange(items_, {});
      for (auto& [value, handler] : blocked_senders_) {
        dropped.push_back(std::move(value));
        done.add(std::move(handler), kDone, SendResult(std::unexpected(std::string(kChannelClosedText))));
      }
      blocked_senders_.clear();
      wake_receivers_with_end(done);
    }
    done.post();
  }

 private:
  bool hand_to_waiting_receiver(T& value, Completions& done) {
    if (waiting_receivers_.empty()) {
      return false;
    }
    ReceiveWaiter receiver = std::move(waiting_receivers_.front());
    waiting_receivers_.pop_front();
    done.add(std::move(receiver), kDone, std::optional<T>(std::move(value)));
    return true;
  }

  // Takes the oldest item and lets the oldest blocked sender into the freed place.
  std::optional<T> pop_locked(Completions& done) {
    if (items_.empty()) {
      return std::nullopt;
    }
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    if (!blocked_senders_.empty()) {
      auto [value, handler] = std::move(blocked_senders_.front());
      blocked_senders_.pop_front();
      items_.push_back(std::move(value));
      done.add(std::move(handler), kDone, SendResult());
    }
    return item;
  }

  void wake_receivers_with_end(Completions& done) {
    for (auto& receiver : waiting_receivers_) {
      done.add(std::move(receiver), kDone, std::optional<T>());
    }
    waiting_receivers_.clear();
  }

  // Gives a waiting operation its id and, when it can be cancelled, the handler that takes it out.
  template <typename Signature>
  void park(Waiter<Signature>& waiter, void (Core::*cancel)(std::uint64_t)) {
    waiter.id = next_waiter_id_++;
    if (!waiter.slot.is_connected()) {
      return;
    }
    waiter.slot.template emplace<CancelWaiting>(this->weak_from_this(), waiter.id, cancel);
  }

  struct CancelWaiting {
    std::weak_ptr<Core> core;
    std::uint64_t id;
    void (Core::*cancel)(std::uint64_t);
    void operator()(boost::asio::cancellation_type type) const {
      constexpr auto kHonoured = boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial |
                                 boost::asio::cancellation_type::total;
      if ((type & kHonoured) == boost::asio::cancellation_type::none) {
        return;
      }
      if (auto live = core.lock()) {
        ((*live).*cancel)(id);
      }
    }
  };

  // Nothing happens when the operation already completed: its completion is on its way.
  void cancel_receive(std::uint64_t id) {
    Completions done;
    {
      std::lock_guard lock(mutex_);
      for (auto it = waiting_receivers_.begin(); it != waiting_receivers_.end(); ++it) {
        if (it->id == id) {
          done.add(std::move(*it), boost::asio::error::operation_aborted, std::optional<T>());
          waiting_receivers_.erase(it);
          break;
        }
      }
    }
    done.post();
  }

  void cancel_send(std::uint64_t id) {
    Completions done;
    std::optional<T> dropped;
    {
      std::lock_guard lock(mutex_);
      for (auto it = blocked_senders_.begin(); it != blocked_senders_.end(); ++it) {
        if (it->second.id == id) {
          dropped.emplace(std::move(it->first));
          done.add(std::move(it->second), boost::asio::error::operation_aborted,
                   SendResult(std::unexpected(std::string(kChannelClosedText))));
          blocked_senders_.erase(it);
          break;
        }
      }
    }
    done.post();
  }

  mutable std::mutex mutex_;
  const std::size_t capacity_;
  std::deque<T> items_;
  std::deque<std::pair<T, SendWaiter>> blocked_senders_;
  std::deque<ReceiveWaiter> waiting_receivers_;
  std::size_t sender_count_ = 0;
  std::uint64_t next_waiter_id_ = 1;
  bool receiver_closed_ = false;
};

}  // namespace channel_detail

template <typename T>
class ChannelSender {
 public:
  using SendResult = std::expected<void, std::string>;

  explicit ChannelSender(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {
    core_->add_sender();
  }
  ChannelSender(const ChannelSender& other) : core_(other.core_) {
    if (core_) {
      core_->add_sender();
    }
  }
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~ChannelSender() {
    if (core_) {
      core_->remove_sender();
    }
  }

  std::expected<void, TrySendError> try_send(T value) const { return core_->try_send(std::move(value)); }

  // True once the receiver is gone: nothing sent from now on reaches anybody.
  bool receiver_closed() const { return core_->receiver_closed(); }

  // Completes with (error, result): `operation_aborted` when cancelled, else no error and the result.
  template <typename Token>
  auto send(T value, Token&& token) const {
    using Signature = void(boost::system::error_code, SendResult);
    return boost::asio::async_initiate<Token, Signature>(
        [core = core_](auto handler, T item) {
          core->start_send(std::move(item), channel_detail::make_waiter<Signature>(std::move(handler)));
        },
        token, std::move(value));
  }

  boost::asio::awaitable<SendResult> send(T value) const {
    return send(std::move(value), boost::asio::use_awaitable);
  }

 private:
  std::shared_ptr<channel_detail::Core<T>> core_;
};

template <typename T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // Completes with (error, item): `operation_aborted` when cancelled, else no error and the item (none
  // at the end).
  template <typename Token>
  auto receive(Token&& token) {
    using Signature = void(boost::system::error_code, std::optional<T>);
    return boost::asio::async_initiate<Token, Signature>(
        [core = core_](auto handler) {
          core->start_receive(channel_detail::make_waiter<Signature>(std::move(handler)));
        },
        token);
  }

  boost::asio::awaitable<std::optional<T>> receive() { return receive(boost::asio::use_awaitable); }

  std::optional<T> try_receive() { return core_->try_receive(); }

  // Items queued now.
  std::size_t size() const { return core_->size(); }

  // True once every sender is gone: the stream ends after the queued items.
  bool senders_gone() const { return core_->senders_gone(); }

  void close() {
    if (core_) {
      core_->close_receiver();
    }
  }

 private:
  std::shared_ptr<channel_detail::Core<T>> core_;
};

template <typename T>
struct Channel {
  ChannelSender<T> sender;
  ChannelReceiver<T> receiver;
};

// A channel holding at most `capacity` items (at least 1).
template <typename T>
Channel<T> make_channel(std::size_t capacity) {
  auto core = std::make_shared<channel_detail::Core<T>>(capacity);
  return Channel<T>{ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

}  // namespace talvoro::common
