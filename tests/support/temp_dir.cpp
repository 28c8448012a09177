#include "support/temp_dir.hpp"

#include <stdexcept>
#include <string>

#include <stdlib.h>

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

}  // namespace talvoro::testing
