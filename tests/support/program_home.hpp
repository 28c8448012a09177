#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace talvoro::testing {

// The home of one started `talvoro`: a fresh folder with a runtime folder of the user's only (0700)
// inside it, where the instance socket goes, and the place of its bridge socket.
class ProgramHome {
 public:
  ProgramHome();

  const std::filesystem::path& path() const { return home_.path(); }
  std::filesystem::path runtime_dir() const { return path() / "run"; }
  std::filesystem::path socket() const { return path() / "bridge" / "talvoro.sock"; }
  // HOME and XDG_RUNTIME_DIR naming this home, as a program started here is given them.
  std::vector<std::string> environment() const;

 private:
  TempDir home_;
};

}  // namespace talvoro::testing
