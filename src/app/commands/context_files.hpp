#pragma once

// Reading approved files back for a page: at most five per call, each at most 10 MiB and all together
// at most 25 MiB, each as its file name and its content in base64. A file is opened once, by its
// canonical path with no link followed on the whole way from the root, and only a regular file is
// read: a file or one of its folders swapped for a link after the check, or a pipe or device that was
// dropped, is refused rather than read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/descriptor_io.hpp"
#include "common/json.hpp"

namespace talvoro::app::commands {

struct ContextFileUploadDto {
  std::string filename;
  std::string content_base64;
  bool operator==(const ContextFileUploadDto&) const = default;
};

common::json::Json to_json(const ContextFileUploadDto& file);

inline constexpr std::size_t kMaxContextFiles = 5;
inline constexpr std::uint64_t kMaxContextFileBytes = 10ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxContextTotalBytes = 25ull * 1024 * 1024;

struct OpenedContextFile {
  common::Descriptor file;
  std::uint64_t size = 0;  // when it was opened
};

// Opens the file at `canonical` (an approved path, resolved) for reading when no component of it is a
// link and it is a regular file; else the error text of the read.
std::expected<OpenedContextFile, std::string> open_context_file(const std::filesystem::path& canonical);

// The files of `paths` (the first five; later entries are ignored) that `approved` holds, in order;
// the first failure is the answer and nothing read before it is returned.
std::expected<std::vector<ContextFileUploadDto>, std::string> read_approved_context_files(
    const std::vector<std::string>& paths, const std::set<std::filesystem::path>& approved);

}  // namespace talvoro::app::commands
