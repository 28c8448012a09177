#pragma once

// Permission bits of files and folders, a umask set for the length of a test, and files outside the
// folder under test that nothing may change.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>

namespace talvoro::testing {

// The permission bits of `path` (07777 part of the mode); a failed look-up fails the test and gives 0.
mode_t file_mode(const std::filesystem::path& path);
// The same for `base / relative`, reached one folder at a time: for paths past the system's limit.
mode_t file_mode_below(const std::filesystem::path& base, const std::filesystem::path& relative);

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

// Writes `content` to a new or existing file at `path` and gives it exactly `mode`.
void write_file_with_mode(const std::filesystem::path& path, std::string_view content, mode_t mode);

// A file or folder outside the folder under test, remembered as it is when made (its mode, and a file's
// content or a folder's names), so that a test can tell nothing reached it through a link planted in
// the program's folder.
class OutsideFile {
 public:
  explicit OutsideFile(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }
  ::testing::AssertionResult unchanged() const;

 private:
  struct State {
    mode_t mode = 0;
    std::string content;              // a file's
    std::vector<std::string> names;   // a folder's, sorted
    bool operator==(const State&) const = default;
  };
  static State state_of(const std::filesystem::path& path);

  std::filesystem::path path_;
  State state_;
};

}  // namespace talvoro::testing
