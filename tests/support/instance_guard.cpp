/*
 * Puts a launch's lock file out of reach and times when launches first open the lock or a socket.
 * InstanceLooks polls each process's open descriptors under /proc from a watching thread, which
 * writes first sightings to a map that of() reads under the same mutex. A process leaves the watch
 * list once seen, so the thread ends early when none remain.
 */
#include "support/instance_guard.hpp"

#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

namespace talvoro::testing {

std::optional<framework::FileLock> hold_instance_lock(const std::filesystem::path& lock) {
  auto held = framework::FileLock::acquire(lock, std::chrono::milliseconds(0));
  if (!held) {
    ADD_FAILURE() << held.error();
    return std::nullopt;
  }
  return std::move(*held);
}

void PrintTo(const LockOutOfReach& lock, std::ostream* out) { *out << lock.label; }

std::vector<LockOutOfReach> locks_out_of_reach() {
  return {
      {"held by another process", &hold_instance_lock},
      {"a folder in its place",
       [](const std::filesystem::path& lock) {
         // The file has to go first, as a folder cannot be created over it. No lock is held here,
         // hence the empty result.
         std::filesystem::remove(lock);
         std::filesystem::create_directory(lock);
         return std::optional<framework::FileLock>{};
       }},
  };
}

namespace {

// Whether `pid` holds `lock` or a socket open now.
bool holds_lock_or_socket(pid_t pid, const std::string& lock) {
  // A process that has exited or cannot be read ends the scan and counts as not seen.
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    // Kept apart from the loop's error: a descriptor closed between listing and reading is skipped
    // without ending the scan.
    std::error_code unread;
    const std::string target = std::filesystem::read_symlink(entry->path(), unread).string();
    // Link targets are compared as text, so `lock` must be the absolute, resolved path. Sockets
    // read like "socket:[12345]".
    if (!unread && (target == lock || target.starts_with("socket:"))) {
      return true;
    }
  }
  return false;
}

}  // namespace

InstanceLooks::InstanceLooks(const std::vector<pid_t>& pids, const std::filesystem::path& lock) {
  watch_ = std::jthread([this, pids, lock = lock.string()](const std::stop_token& stop) {
    std::vector<pid_t> unseen = pids;
    while (!stop.stop_requested() && !unseen.empty()) {
      std::erase_if(unseen, [&](pid_t pid) {
        if (!holds_lock_or_socket(pid, lock)) {
          return false;
        }
        // Taken before the mutex, so waiting for a reader does not make the moment later.
        const auto now = Clock::now();
        std::lock_guard held(mutex_);
        seen_.emplace(pid, now);
        return true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

InstanceLooks::~InstanceLooks() {
  watch_.request_stop();
  watch_.join();
}

std::optional<InstanceLooks::Clock::time_point> InstanceLooks::of(pid_t pid) {
  std::lock_guard held(mutex_);
  const auto found = seen_.find(pid);
  return found == seen_.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace talvoro::testing
