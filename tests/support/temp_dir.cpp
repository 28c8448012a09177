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
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path make_deep_folder(const std::filesystem::path& base, std::size_t length) {
  constexpr std::size_t kLongestName = 200;
  std::filesystem::path folder = base;
  if (length < folder.string().size() + 2) {
    throw std::invalid_argument("a deep folder must be longer than its base");
  }
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t left = length - folder.string().size(); fd >= 0 && left > 0;) {
    // Each level costs its name and a separator; no level may leave a single byte, too little for one.
    std::size_t size = std::min(kLongestName, left - 1);
    if (left - 1 - size == 1) {
      --size;
    }
    const std::string name(size, 'd');
    const int next =
        ::mkdirat(fd, name.c_str(), 0700) == 0 ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(fd);
    fd = next;
    folder /= name;
    left -= size + 1;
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
