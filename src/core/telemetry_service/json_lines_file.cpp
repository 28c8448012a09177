#include "core/telemetry_service/json_lines_file.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/deadline.hpp"
#include "core/telemetry_service/telemetry_files.hpp"

namespace talvoro::core {
namespace {

// The pauses between tries for a lock held elsewhere: short at first, since a writer of ours lets go
// within a write; no longer than this later, so a lock let go is taken soon after.
constexpr std::chrono::milliseconds kFirstLockPause{1};
constexpr std::chrono::milliseconds kLongestLockPause{16};

std::string system_message(int error) { return std::error_code(error, std::generic_category()).message(); }

template <typename Call>
int retry_on_interrupt(Call call) {
  int result = 0;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// This process's appenders to one file. The lock belongs to an open of the file, so two threads of ours
// would meet at it as two strangers do, and one polling for it could lose to the others for the whole
// wait; they take turns here instead, and the lock's wait is left to writers of other processes. A turn
// lasts one append: at most the lock's wait and a write.
struct FileAppenders {
  std::mutex turn;
  // Lines dropped for the lock since one last got through; while there are any, a line does not wait.
  std::uint64_t dropped = 0;
};

// One entry per file the process appends to (the three telemetry files), never destroyed: a thread of
// the blocking pool may still append while the process ends.
FileAppenders& appenders_of(const std::filesystem::path& file) {
  struct Table {
    std::mutex mutex;
    std::map<std::filesystem::path, FileAppenders> files;  // a node's place never changes
  };
  static auto* const table = new Table;
  const std::lock_guard lock(table->mutex);
  return table->files[file];
}

enum class LockAttempt : std::uint8_t { Taken, HeldElsewhere, NotKept };

// Takes the file's exclusive lock, trying again until `wait` has passed while another open of the file
// holds it. A file system that keeps no such locks is written without one, as before the lock was taken.
LockAttempt lock_within(int fd, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause = kFirstLockPause;
  for (;;) {
    if (retry_on_interrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
      return LockAttempt::Taken;
    }
    if (errno != EWOULDBLOCK) {
      return LockAttempt::NotKept;
    }
    const std::chrono::milliseconds left = common::time_left_until(until);
    if (left <= std::chrono::milliseconds(0)) {
      return LockAttempt::HeldElsewhere;
    }
    std::this_thread::sleep_for(std::min(pause, left));
    pause = std::min(pause * 2, kLongestLockPause);
  }
}

}  // namespace

std::expected<JsonLineWritten, JsonLineFailure> append_json_line_text(const common::PrivateFolder& folder,
                                                                      std::string_view name,
                                                                      std::string_view json_text) {
  std::string line;
  line.reserve(json_text.size() + 1);
  line.append(json_text);
  line.push_back('\n');

  FileAppenders& appenders = appenders_of(folder.path() / name);
  // Taken before the file is opened, so that the file, and with it the lock, is closed before the next turn.
  const std::lock_guard turn(appenders.turn);
  // Closing it at the end also releases the lock.
  auto opened = common::open_private_file(folder, name, O_WRONLY | O_APPEND | O_CREAT);
  if (!opened) {
    return std::unexpected(JsonLineFailure{.message = std::move(opened.error().message)});
  }
  const common::Descriptor& fd = *opened;
  // O_APPEND already keeps one write() whole against other appenders. The exclusive lock adds what a
  // single write cannot promise: a write cut short (a full disk) can be finished or undone before any
  // other writer of ours appends after the fragment.
  const bool known_locked = appenders.dropped > 0;
  const LockAttempt lock = lock_within(fd.get(), known_locked ? std::chrono::milliseconds(0) : kTelemetryLockWait);
  if (lock == LockAttempt::HeldElsewhere) {
    ++appenders.dropped;
    return std::unexpected(JsonLineFailure{
        .message = fmt::format("locked by another process for more than {} ms; its lines are dropped until the "
                               "lock is let go",
                               kTelemetryLockWait.count()),
        .locked_out = known_locked ? LockedOutLine::Again : LockedOutLine::First});
  }
  struct stat before {};
  const bool size_known = lock == LockAttempt::Taken && ::fstat(fd.get(), &before) == 0;

  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      const int error = written < 0 ? errno : ENOSPC;
      if (size_known && rest.size() != line.size()) {
        // Best effort: when even this fails there is nothing left to try.
        [[maybe_unused]] const int undone = ::ftruncate(fd.get(), before.st_size);
      }
      return std::unexpected(JsonLineFailure{.message = system_message(error)});
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return JsonLineWritten{.dropped_before = std::exchange(appenders.dropped, 0)};
}

}  // namespace talvoro::core
