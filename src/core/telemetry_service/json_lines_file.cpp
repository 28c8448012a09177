#include "core/telemetry_service/json_lines_file.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro::core {
namespace {

std::string system_message(int error) { return std::error_code(error, std::generic_category()).message(); }

template <typename Call>
int retry_on_interrupt(Call call) {
  int result = 0;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

std::expected<void, std::string> append_json_line_text(const common::PrivateFolder& folder, std::string_view name,
                                                       std::string_view json_text) {
  std::string line;
  line.reserve(json_text.size() + 1);
  line.append(json_text);
  line.push_back('\n');

  // Closing it at the end also releases the lock.
  auto opened = common::open_private_file(folder, name, O_WRONLY | O_APPEND | O_CREAT);
  if (!opened) {
    return std::unexpected(std::move(opened.error().message));
  }
  const common::Descriptor& fd = *opened;
  // O_APPEND already keeps one write() whole against other appenders. The exclusive lock adds what a
  // single write cannot promise: a write cut short (a full disk) can be finished or undone before any
  // other writer of ours appends after the fragment.
  const bool locked = retry_on_interrupt([&] { return ::flock(fd.get(), LOCK_EX); }) == 0;
  struct stat before {};
  const bool size_known = locked && ::fstat(fd.get(), &before) == 0;

  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      const int error = written < 0 ? errno : ENOSPC;
      if (size_known && rest.size() != line.size()) {
        // Best effort: when even this fails there is nothing left to try.
        [[maybe_unused]] const int undone = ::ftruncate(fd.get(), before.st_size);
      }
      return std::unexpected(system_message(error));
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace talvoro::core
