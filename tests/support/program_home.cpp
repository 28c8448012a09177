/*
 * Lays out the folders a started program lives in and the two environment entries that point it at
 * them.
 */
#include "support/program_home.hpp"

namespace talvoro::testing {

ProgramHome::ProgramHome() {
  std::filesystem::create_directory(runtime_dir());
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
}

std::vector<std::string> ProgramHome::environment() const {
  return {"HOME=" + path().string(), "XDG_RUNTIME_DIR=" + runtime_dir().string()};
}

}  // namespace talvoro::testing
