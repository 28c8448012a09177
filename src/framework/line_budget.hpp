#pragma once

// Room for the long lines a server's connections read at once, shared by all of them, so that however
// many clients send long lines together the memory those lines take stays within one bound. A line
// takes room (see `UnixStream::read_line`) only once it grows past `kUnsharedBytes`, so short lines,
// a ping or a dictation's request, never wait for the long lines of others.
//
// Room is granted first come, first served. A connection holding room never asks for more, so the
// room it holds comes back once its line is handled or its connection ends, and nobody who waits
// waits for ever.

#include <cstddef>
#include <memory>
#include <optional>

namespace talvoro::framework {

class LineBudget {
 public:
  // A line of up to this many bytes is read without room from the budget.
  static constexpr std::size_t kUnsharedBytes = std::size_t{64} << 10;

  explicit LineBudget(std::size_t bytes);
  // Lets every waiter go (see `stop`); room still held may outlive the budget.
  ~LineBudget();
  LineBudget(const LineBudget&) = delete;
  LineBudget& operator=(const LineBudget&) = delete;

  // Bytes of the budget held for one line, given back when it goes.
  class Room {
   public:
    Room() = default;
    ~Room() { give_back(); }
    Room(Room&& other) noexcept;
    Room& operator=(Room&& other) noexcept;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    std::size_t bytes() const { return bytes_; }
    void give_back();

   private:
    friend class LineBudget;
    struct Shared;
    Room(std::shared_ptr<Shared> shared, std::size_t bytes) : shared_(std::move(shared)), bytes_(bytes) {}
    std::shared_ptr<Shared> shared_;
    std::size_t bytes_ = 0;
  };

  // Waits until `bytes` are free and everyone who asked before has had their room; none once the
  // budget is stopped, or at once when `bytes` is more than the whole budget.
  std::optional<Room> take(std::size_t bytes);
  // Wakes every waiter with none, and refuses every later `take`: the server stops.
  void stop();

  // What the budget's holders and waiters are, for tests and for what a server reports of itself.
  struct Usage {
    std::size_t held_bytes = 0;
    std::size_t waiting = 0;
  };
  Usage usage() const;

 private:
  std::shared_ptr<Room::Shared> shared_;
};

}  // namespace talvoro::framework
