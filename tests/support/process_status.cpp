/*
 * Answers questions about a live process from its text files and links under /proc, opened afresh
 * on each call. An answer is a snapshot: the process may have moved on before the caller looks at
 * it, so waiting for a state means asking again. What cannot be opened or listed gives an empty
 * answer (0, false, nothing) and not an error.
 */
#include "support/process_status.hpp"

#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace talvoro::testing {

long process_status_field(const std::string& process, std::string_view field) {
  std::ifstream status("/proc/" + process + "/status");
  for (std::string line; std::getline(status, line);) {
    // The colon must follow at once, so that "VmR" does not match the line "VmRSS:".
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
      // `stol` skips the blanks and stops at the unit: "VmRSS:   1234 kB" gives 1234.
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return 0;
}

namespace {

// Whether the thread whose folder under /proc is `thread` is inside the system call `number`.
bool thread_in_system_call(const std::filesystem::path& thread, long number) {
  // "running" for a thread on a processor, else the call's number and its arguments.
  std::ifstream call(thread / "syscall");
  long current = -1;
  // For "running" the read fails and leaves 0 in `current`, a valid call number on some machines,
  // so the stream's state is tested first.
  return call >> current && current == number;
}

}  // namespace

bool in_system_call(pid_t pid, long number) {
  std::error_code error;
  for (std::filesystem::directory_iterator thread("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && thread != end; thread.increment(error)) {
    if (thread_in_system_call(thread->path(), number)) {
      return true;
    }
  }
  return false;
}

bool main_thread_in_system_call(pid_t pid, long number) {
  const std::string id = std::to_string(pid);
  return thread_in_system_call(std::filesystem::path("/proc") / id / "task" / id, number);
}

bool main_thread_in_timed_wait(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream call(std::filesystem::path("/proc") / id / "task" / id / "syscall");
  long number = -1;
  std::string address;
  std::string operation;
  std::string value;
  std::string timeout;
  constexpr std::string_view kWaitBitsetPrivate = "0x89";
  // The fields after the number are the call's arguments in hexadecimal; a null timeout, "0x0", is
  // a wait without a deadline.
  return call >> number >> address >> operation >> value >> timeout && number == SYS_futex &&
         operation == kWaitBitsetPrivate && timeout != "0x0";
}

bool signal_pending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  constexpr std::string_view kField = "ShdPnd:";
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(kField)) {
      const unsigned long long pending = std::stoull(line.substr(kField.size()), nullptr, 16);
      // Signal n is bit n - 1 of the mask: SIGTERM, 15, is pending when 0x4000 is set.
      return (pending >> (signal - 1) & 1U) != 0;
    }
  }
  return false;
}

std::vector<std::string> open_descriptor_targets(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    // An error of its own, so a descriptor closed since the listing is left out and the walk goes
    // on.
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
