#pragma once

// Putting a verified update archive in place. The archive is a tar file in any of the formats tar
// writes (ustar, GNU with its long names, pax with its extended headers), gzip-compressed or not, of
// regular files, folders and symbolic links; libarchive reads it. Every entry is checked before
// anything is written: entries with an absolute path or a ".." step, hard links, devices, pipes and
// sockets, symbolic links that are absolute or climb with "..", a path given twice, and an archive
// that is cut short or unpacks to more than 1 GiB are refused. Modes keep only the owner's bits and
// the read and execute bits of the others (no set-id, no writing for the group or the others).
//
// The content is unpacked by libarchive's disk writer with its secure-extraction flags (no "..", no
// absolute path, nothing written through a symbolic link) into a fresh folder
// beside the install folder, and then swapped with it in one rename, so the install folder always
// holds either the old content or the whole new one. Folders get their own modes once everything is
// written, so that a folder the archive makes read-only can still be filled; they are reached one
// folder at a time, so paths past the system's path limit get theirs too (folder_tree.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace talvoro::framework::updater {

struct ArchiveEntry {
  enum class Kind { File, Folder, Link };
  Kind kind = Kind::File;
  std::string path;  // relative, UTF-8, without "." steps or a trailing "/"
  std::string link_target{};
  std::uint32_t mode = 0644;  // as it is installed
  std::uint64_t size = 0;     // of a file's content
};

// Reads and checks every entry; fails on a malformed archive or on an entry that would land outside
// the folder it is unpacked into, or that the updater does not install.
std::expected<std::vector<ArchiveEntry>, std::string> read_update_archive(std::span<const std::uint8_t> archive);

// Decides on the checked entries, before anything is written, whether the archive is installed.
using ArchiveAcceptance = std::function<std::expected<void, std::string>(const std::vector<ArchiveEntry>& entries)>;

// Replaces the content of `install_dir` (created when missing) with the archive's, once `accept` (when
// given) has agreed to its entries.
std::expected<void, std::string> install_update_archive(std::span<const std::uint8_t> archive,
                                                        const std::filesystem::path& install_dir,
                                                        const ArchiveAcceptance& accept = {});

// What an install that did not finish left beside `install_dir`: the folder it unpacked into, or the
// content it replaced, when the process ended first (a restart or a quit while it unpacked, a crash).
// Such folders are removed, except those an install still running holds (another instance's). One
// outcome for each folder found: its name, and whether it went.
struct LeftoverRemoval {
  std::string folder;
  std::expected<void, std::string> removed;
};
std::vector<LeftoverRemoval> remove_unfinished_installs(const std::filesystem::path& install_dir);

}  // namespace talvoro::framework::updater
