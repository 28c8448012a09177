#include "support/hidden_proc.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace talvoro::testing {
namespace {

// What the child answers instead of its work's result when it could not hide /proc; no result of a
// test's work begins with this byte.
constexpr std::string_view kNotHidden = "\x01";

std::expected<void, std::string> hide_proc() {
  if (::geteuid() != 0) {
    return std::unexpected(std::string("hiding /proc needs a mount namespace, which needs root"));
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    return std::unexpected("no mount namespace of its own: " + std::string(std::strerror(errno)));
  }
  // Kept from the test's namespace, so that nothing mounted here reaches it.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0) {
    return std::unexpected("cannot mount an empty /proc: " + std::string(std::strerror(errno)));
  }
  return {};
}

}  // namespace

std::expected<ChildRun, std::string> run_with_proc_hidden(std::chrono::milliseconds limit,
                                                          const std::function<std::string()>& work) {
  ChildRun run = run_in_child_within(limit, [&]() -> std::string {
    if (auto hidden = hide_proc(); !hidden) {
      return std::string(kNotHidden) + hidden.error();
    }
    return work();
  });
  if (run.outcome == ChildRun::Outcome::Finished && run.result.starts_with(kNotHidden)) {
    return std::unexpected(run.result.substr(kNotHidden.size()));
  }
  return run;
}

}  // namespace talvoro::testing
