#include "support/process_status.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace talvoro::testing {

long process_status_field(const std::string& process, std::string_view field) {
  std::ifstream status("/proc/" + process + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return 0;
}

bool in_system_call(pid_t pid, long number) {
  std::error_code error;
  for (std::filesystem::directory_iterator thread("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && thread != end; thread.increment(error)) {
    // "running" for a thread on a processor, else the call's number and its arguments.
    std::ifstream call(thread->path() / "syscall");
    long current = -1;
    if (call >> current && current == number) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> open_descriptor_targets(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    std::error_code unread;
    const std::filesystem::path target = std::filesystem::read_symlink(entry->path(), unread);
    if (!unread) {
      targets.push_back(target.string());
    }
  }
  return targets;
}

std::optional<std::string> descriptor_target(pid_t pid, int fd) {
  std::error_code unread;
  const std::filesystem::path target =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), unread);
  return unread ? std::nullopt : std::optional(target.string());
}

}  // namespace talvoro::testing
