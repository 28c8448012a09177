#pragma once

// An exclusive advisory lock (flock) on a file, held until the object goes (or the process ends, when
// the system drops it). Two launches use it to decide one after the other which of them runs.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "common/descriptor_io.hpp"

namespace talvoro::framework {

class FileLock {
 public:
  // Opens (creating it with mode 0600, never through a link) and locks `path`, waiting at most `limit`
  // for another holder to let go. While it waits, `stop_waiting` (when given) is asked between tries;
  // once it says so, the wait ends early without the lock, as at the limit.
  static std::expected<FileLock, std::string> acquire(const std::filesystem::path& path,
                                                      std::chrono::milliseconds limit,
                                                      const std::function<bool()>& stop_waiting = {});

 private:
  explicit FileLock(common::Descriptor fd) : fd_(std::move(fd)) {}
  common::Descriptor fd_;  // closing it lets go of the lock
};

}  // namespace talvoro::framework
