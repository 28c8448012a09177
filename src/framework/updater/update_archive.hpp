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
// absolute path, nothing written through a symbolic link) into a fresh staging folder beside the
// install folder (staging_folders.hpp), and then swapped with it in one rename, so the install folder
// always holds either the old content or the whole new one. The folder they sit in is reached under
// the data folder's rule, and everything in it through its checked descriptor. Folders get their own
// modes once everything is written, so that a folder the archive makes read-only can still be filled;
// they are reached one folder at a time, so paths past the system's path limit get theirs too
// (folder_tree.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/private_files.hpp"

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

// Decides on the checked entries, before any of them is written, whether the archive is installed.
using ArchiveAcceptance = std::function<std::expected<void, std::string>(const std::vector<ArchiveEntry>& entries)>;

// Replaces the content of `install_dir` (created when missing) with the archive's, once `accept` (when
// given) has agreed to its entries; it is asked once the staging folder is made and held, before
// anything is unpacked. Fails without installing when the folder `install_dir` sits in is refused, or
// when anything but a folder stands in the install folder's place. The content replaced is removed, or
// kept aside while a running program holds it (staging_folders.hpp).
std::expected<void, std::string> install_update_archive(std::span<const std::uint8_t> archive,
                                                        const common::PrivateFolder& install_dir,
                                                        const ArchiveAcceptance& accept = {});

}  // namespace talvoro::framework::updater
