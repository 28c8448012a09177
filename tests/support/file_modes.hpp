#pragma once

// Permission bits of files and folders, and a umask set for the length of a test.

#include <filesystem>

#include <sys/types.h>

namespace talvoro::testing {

// The permission bits of `path` (07777 part of the mode); a failed look-up fails the test and gives 0.
mode_t file_mode(const std::filesystem::path& path);

// Sets the process's umask and puts the previous one back when it goes.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

}  // namespace talvoro::testing
