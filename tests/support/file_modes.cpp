/*
 * Reads permission bits, writes files with a chosen mode, and compares snapshots of files or
 * folders. A failed look-up records a test failure and yields 0, so the caller carries on.
 * OutsideFile takes one State when made, and unchanged() takes a second through the same state_of
 * and compares the two. The umask belongs to the whole process, so nested ScopedUmask objects must
 * end in reverse order.
 */
#include "support/file_modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/open_without_links.hpp"

namespace talvoro::testing {

mode_t file_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    ADD_FAILURE() << "cannot stat " << path;
    return 0;
  }
  // Drops the file type: 0100644 becomes 0644, while setuid, setgid and sticky stay.
  return info.st_mode & 07777;
}

mode_t file_mode_below(const std::filesystem::path& base, const std::filesystem::path& relative) {
  // O_PATH needs no read permission on the file itself, so even one of mode 0 can be examined.
  auto opened = common::open_without_links_by_components(base, relative, O_PATH);
  struct stat info {};
  if (!opened || ::fstat(opened->get(), &info) != 0) {
    ADD_FAILURE() << "cannot open " << relative.string().size() << " bytes of path below " << base;
    return 0;
  }
  return info.st_mode & 07777;
}

ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(previous_); }

void write_file_with_mode(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  // Set after writing because the umask trims a new file's mode and truncation keeps an existing
  // one's.
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

OutsideFile::OutsideFile(std::filesystem::path path) : path_(std::move(path)), state_(state_of(path_)) {}

OutsideFile::State OutsideFile::state_of(const std::filesystem::path& path) {
  State state;
  state.mode = file_mode(path);
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      state.names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order; unsorted, equal folders could compare as different.
    std::sort(state.names.begin(), state.names.end());
  } else {
    std::ifstream in(path, std::ios::binary);
    state.content.assign(std::istreambuf_iterator<char>(in), {});
  }
  return state;
}

::testing::AssertionResult OutsideFile::unchanged() const {
  const State now = state_of(path_);
  if (now == state_) {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure() << path_ << " changed:";
  if (now.mode != state_.mode) {
    failure << fmt::format(" mode {:o} became {:o};", state_.mode, now.mode);
  }
  if (now.content != state_.content) {
    failure << " content of " << state_.content.size() << " bytes became " << now.content.size() << " bytes;";
  }
  if (now.names != state_.names) {
    failure << " its folder holds " << now.names.size() << " names instead of " << state_.names.size() << ";";
  }
  return failure;
}

}  // namespace talvoro::testing
