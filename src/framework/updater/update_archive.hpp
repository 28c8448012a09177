#pragma once

// Putting a verified update archive in place. The archive is a tar file, gzip-compressed or not, of
// regular files, folders and symbolic links. Its content is unpacked into a fresh folder beside the
// install folder and then swapped with it in one rename, so the install folder always holds either
// the old content or the whole new one. Nothing is ever written outside it: entries with an absolute
// path or a ".." step, hard links, and symbolic links that are absolute or climb with ".." are
// refused before anything is written. Folders get their own modes once their content is written,
// deepest first, so that a folder the archive makes read-only can still be filled.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace talvoro::framework::updater {

struct ArchiveEntry {
  enum class Kind { File, Folder, Link };
  Kind kind = Kind::File;
  std::string path;  // relative, without "." steps
  std::string link_target{};
  std::uint32_t mode = 0644;
  std::vector<std::uint8_t> content{};
};

// Reads and checks every entry; fails on a malformed archive or on an entry that would land outside
// the folder it is unpacked into.
std::expected<std::vector<ArchiveEntry>, std::string> read_update_archive(std::span<const std::uint8_t> archive);

// Replaces the content of `install_dir` (created when missing) with the archive's.
std::expected<void, std::string> install_update_archive(std::span<const std::uint8_t> archive,
                                                        const std::filesystem::path& install_dir);

}  // namespace talvoro::framework::updater
