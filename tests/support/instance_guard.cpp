#include "support/instance_guard.hpp"

#include <chrono>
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
         std::filesystem::remove(lock);
         std::filesystem::create_directory(lock);
         return std::optional<framework::FileLock>{};
       }},
  };
}

}  // namespace talvoro::testing
