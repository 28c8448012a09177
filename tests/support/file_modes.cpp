#include "support/file_modes.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace talvoro::testing {

mode_t file_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    ADD_FAILURE() << "cannot stat " << path;
    return 0;
  }
  return info.st_mode & 07777;
}

ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(previous_); }

}  // namespace talvoro::testing
