/*
 * Copies of a reply share one state, so a send through one copy closes all of them.
 */
#include "framework/page_call.hpp"

#include <atomic>

namespace talvoro::framework {

struct PageReply::State {
  Sink sink;
  std::atomic<bool> sent{false};
};

PageReply::PageReply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

bool PageReply::send(PageReplyValue value) const {
  // The exchange tests and sets the flag in one step, so two racing threads cannot both reach the
  // sink.
  if (!state_ || state_->sent.exchange(true)) {
    return false;
  }
  if (state_->sink) {
    state_->sink(std::move(value));
  }
  return true;
}

bool PageReply::sent() const { return state_ && state_->sent.load(); }

}  // namespace talvoro::framework
