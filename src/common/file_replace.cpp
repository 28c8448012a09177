/*
 * Stages the bytes in a new file in the target's folder and renames it over the target. The order
 * carries the guarantee: the rename runs only after write, fsync and close have all succeeded, and
 * a failure at any step removes the staging file instead.
 */
#include "common/file_replace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/descriptor_io.hpp"
#include "common/ids.hpp"

namespace talvoro::common {
namespace {

constexpr int kNameAttempts = 8;

FileReplaceFailure errno_failure(std::string_view step) {
  // Saved first, because the formatting calls below may change `errno`.
  const int error_number = errno;
  return {fmt::format("{}: {}", step, std::strerror(error_number)), error_number};
}

// A fresh name beside the target, created exclusively so that nothing planted there is written through.
std::expected<std::pair<std::filesystem::path, int>, FileReplaceFailure> create_beside(const std::filesystem::path& target) {
  // A bare name such as "a.txt" has an empty parent path, so "." stands in. Staging in the
  // target's own folder matters because `rename` cannot move a file across file systems.
  const std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::filesystem::path staging =
        folder / fmt::format(".{}.{}.part", target.filename().string(), new_uuid_v4().substr(0, 8));
    const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return std::pair{staging, fd};
    }
    // Only a name already taken is worth another draw; a missing folder or a refused permission
    // would fail the same way again.
    if (errno != EEXIST) {
      return std::unexpected(errno_failure("create"));
    }
  }
  return std::unexpected(FileReplaceFailure{"create: no free name beside the target", EEXIST});
}

}  // namespace

std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target, std::string_view bytes) {
  auto replaced = replace_file(target, bytes);
  if (!replaced) {
    return std::unexpected(std::move(replaced.error().text));
  }
  return {};
}

std::expected<void, FileReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  // A path such as "dir/" ends in an empty file name and is refused before anything is created.
  if (target.filename().empty()) {
    return std::unexpected(FileReplaceFailure{"create: the target names no file", EINVAL});
  }
  auto staging = create_beside(target);
  if (!staging) {
    return std::unexpected(std::move(staging.error()));
  }
  const auto& [path, fd] = *staging;
  std::expected<void, FileReplaceFailure> written;
  if (!write_all(fd, bytes)) {
    written = std::unexpected(errno_failure("write"));
  } else if (::fsync(fd) != 0) {
    written = std::unexpected(errno_failure("fsync"));
  }
  // The close runs even after a failed write or fsync, so the descriptor does not leak, but its
  // own error is reported only when no earlier one is held.
  if (::close(fd) != 0 && written) {
    written = std::unexpected(errno_failure("close"));
  }
  if (written && ::rename(path.c_str(), target.c_str()) != 0) {
    written = std::unexpected(errno_failure("rename"));
  }
  if (!written) {
    ::unlink(path.c_str());
  }
  return written;
}

}  // namespace talvoro::common
