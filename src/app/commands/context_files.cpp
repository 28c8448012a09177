#include "app/commands/context_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>

#include "common/base64.hpp"
#include "common/descriptor_io.hpp"
#include "common/open_without_links.hpp"
#include "common/saturating.hpp"
#include "common/utf8.hpp"

namespace talvoro::app::commands {
namespace {

constexpr std::string_view kNotAvailable = "read_context_files: an attached file is not available";
constexpr std::string_view kNotApproved = "read_context_files: an attached file was not approved by the user";
constexpr std::string_view kStatFailed = "read_context_files: failed to stat an attached file";
constexpr std::string_view kTooLarge = "read_context_files: an attached file exceeds the per-file size cap";
constexpr std::string_view kTotalTooLarge = "read_context_files: attached files exceed the total size cap";
constexpr std::string_view kReadFailed = "read_context_files: failed to read an attached file";

}  // namespace

common::json::Json to_json(const ContextFileUploadDto& file) {
  return common::json::Json{{"filename", file.filename}, {"content_base64", file.content_base64}};
}

std::expected<OpenedContextFile, std::string> open_context_file(const std::filesystem::path& canonical) {
  // From the root with no link on the way: a folder of the path swapped for a link since the path was
  // resolved cannot lead elsewhere. O_NONBLOCK: a pipe with no writer does not hold the open.
  auto file = common::open_without_links("/", canonical, O_RDONLY | O_NONBLOCK);
  if (!file) {
    return std::unexpected(std::string(kReadFailed));
  }
  struct stat status {};
  if (::fstat(file->get(), &status) != 0) {
    return std::unexpected(std::string(kStatFailed));
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(std::string(kReadFailed));
  }
  return OpenedContextFile{std::move(*file), static_cast<std::uint64_t>(status.st_size)};
}

std::expected<std::vector<ContextFileUploadDto>, std::string> read_approved_context_files(
    const std::vector<std::string>& paths, const std::set<std::filesystem::path>& approved) {
  std::vector<ContextFileUploadDto> files;
  std::uint64_t total = 0;
  for (std::size_t index = 0; index < paths.size() && index < kMaxContextFiles; ++index) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(paths[index], error);
    if (error) {
      return std::unexpected(std::string(kNotAvailable));
    }
    if (!approved.contains(canonical)) {
      return std::unexpected(std::string(kNotApproved));
    }
    std::string filename = canonical.filename().string();
    if (filename.empty() || !common::utf8::is_valid(filename)) {
      continue;
    }
    // One descriptor for the checks and the read: what was checked is what is read.
    const auto file = open_context_file(canonical);
    if (!file) {
      return std::unexpected(file.error());
    }
    const std::uint64_t size = file->size;
    if (size > kMaxContextFileBytes) {
      return std::unexpected(std::string(kTooLarge));
    }
    total = common::saturating_add(total, size);
    if (total > kMaxContextTotalBytes) {
      return std::unexpected(std::string(kTotalTooLarge));
    }
    // One byte more than the size tells a file that grew after the check; it is not read.
    const auto bytes = common::read_at_most(file->file.get(), static_cast<std::size_t>(size) + 1);
    if (!bytes || bytes->size() > size) {
      return std::unexpected(std::string(kReadFailed));
    }
    files.push_back(ContextFileUploadDto{std::move(filename), common::base64_encode(*bytes)});
  }
  return files;
}

}  // namespace talvoro::app::commands
