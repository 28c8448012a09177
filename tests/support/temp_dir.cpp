/*
 * Makes self-deleting temp folders and folder paths of an exact byte length for tests. The length
 * is worked out on names alone, and the deep folder is then created from those names one level at
 * a time.
 */
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace talvoro::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvoro-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` must be writable and holds the real name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed removal without throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path make_deep_folder(const std::filesystem::path& base, std::size_t length) {
  const std::filesystem::path folder = path_of_length(base, length);
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const auto& name : folder.lexically_relative(base)) {
    if (fd < 0) {
      break;
    }
    // Only one short name reaches the kernel at a time, relative to its parent. A level that
    // already exists counts as a failure.
    const int next =
        ::mkdirat(fd, name.c_str(), 0700) == 0 ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(fd);
    fd = next;
  }
  if (fd < 0) {
    throw std::runtime_error("cannot make the deep folder under " + base.string() + ": " + std::strerror(errno));
  }
  ::close(fd);
  return folder;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

std::filesystem::path path_of_length(const std::filesystem::path& base, std::size_t length) {
  constexpr std::size_t kLongestName = 100;
  std::filesystem::path path = base;
  if (length < base.native().size() + 2) {
    throw std::invalid_argument("no path of " + std::to_string(length) + " bytes below " + base.string());
  }
  // Each name costs its bytes and a separator; the last two share what is left.
  std::size_t left = length - base.native().size();
  // For a 10-byte base and length 300, 290 is left: one name of 100 leaves 189, the split below
  // takes 93 and a separator, and the last name gets 94.
  while (left > 2 * (kLongestName + 1)) {
    path /= std::string(kLongestName, 'd');
    left -= kLongestName + 1;
  }
  if (left > kLongestName + 1) {
    const std::size_t half = (left - 2) / 2;
    path /= std::string(half, 'd');
    left -= half + 1;
  }
  path /= std::string(left - 1, 'd');
  return path;
}

}  // namespace talvoro::testing
