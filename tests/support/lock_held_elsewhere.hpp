#pragma once

// A lock on a file held by a process of its own, a fork of the test, the way another program of the
// user's holds it (a second copy, a log shipper, `flock FILE sleep 300`): taken before the constructor
// returns, held until `release()`, the object's end, or `hold` has passed, whichever comes first.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace talvoro::testing {

class LockHeldElsewhere {
 public:
  // Runs in the fork: takes the lock and answers what keeps it, or null when it could not be taken.
  // What it answered is let go once the lock is to go, and the fork ends.
  using TakeLock = std::function<std::shared_ptr<void>()>;

  // `what` names the lock in the error thrown when it cannot be taken.
  LockHeldElsewhere(const TakeLock& take, std::chrono::milliseconds hold, const std::string& what);
  // Releases it, as `release()` does.
  ~LockHeldElsewhere();
  LockHeldElsewhere(const LockHeldElsewhere&) = delete;
  LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

  // Tells the holder to let go now and waits for it to end.
  void release();

 private:
  pid_t holder_ = -1;
  int release_fd_ = -1;  // closed to tell the holder to let go
};

// The exclusive flock of `file` (created when missing), held on an open of its own in the fork, as
// util-linux's `flock FILE sleep …` holds it.
class FileLockHeldElsewhere : public LockHeldElsewhere {
 public:
  explicit FileLockHeldElsewhere(const std::filesystem::path& file,
                                 std::chrono::milliseconds hold = std::chrono::minutes(5));
};

}  // namespace talvoro::testing
