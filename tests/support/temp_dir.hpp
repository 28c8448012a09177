#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::testing {

// A fresh folder under the system temp folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The folder `path_of_length(base, length)`, made below the existing `base` a level at a time through
// descriptors, so that it may be longer than the system takes in one path (PATH_MAX, 4096 bytes), as a
// deep home folder can be. A step that fails throws.
std::filesystem::path make_deep_folder(const std::filesystem::path& base, std::size_t length);

// The names of what `folder` holds, sorted: to check that nothing was left beside a file or folder.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// `base` followed by folder names of at most 100 bytes, `length` bytes in all (at least two more than
// `base`): the name of a deep folder, which is not made.
std::filesystem::path path_of_length(const std::filesystem::path& base, std::size_t length);

}  // namespace talvoro::testing
