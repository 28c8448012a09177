#include "framework/updater/update_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "framework/updater/folder_tree.hpp"
#include "framework/updater/staging_folders.hpp"

namespace talvoro::framework::updater {
namespace {

namespace fs = std::filesystem;

// An update of this application is a few tens of megabytes; anything far larger is refused before it
// fills the disk.
constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{1} << 30;
constexpr la_int64_t kTarBlock = 512;
constexpr std::uint32_t kInstalledModeBits = 0755;
// Not ARCHIVE_EXTRACT_NO_OVERWRITE: the folder written into is new and a path given twice is refused
// before, and with it a folder whose own entry comes after its content would keep the mode it was
// first made with.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

std::string system_error(int error) { return std::strerror(error); }

std::string error_of(struct archive* handle) {
  const char* text = archive_error_string(handle);
  return text != nullptr ? text : "unknown error";
}

// libarchive converts names between the archive's character set and the thread's locale: pax headers
// hold UTF-8, GNU and ustar headers the bytes tar was given, UTF-8 on any current system. Under the "C"
// locale a program starts with, every non-ASCII name would fail to convert, so archives are read and
// written under C.UTF-8 on this thread alone; the process's own locale stays as it is.
class Utf8NamesOnThisThread {
 public:
  Utf8NamesOnThisThread() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (utf8_ != static_cast<locale_t>(0)) {
      previous_ = ::uselocale(utf8_);
    }
  }
  ~Utf8NamesOnThisThread() {
    if (utf8_ != static_cast<locale_t>(0)) {
      ::uselocale(previous_);
      ::freelocale(utf8_);
    }
  }
  Utf8NamesOnThisThread(const Utf8NamesOnThisThread&) = delete;
  Utf8NamesOnThisThread& operator=(const Utf8NamesOnThisThread&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

struct ReaderFree {
  void operator()(struct archive* reader) const { archive_read_free(reader); }
};
struct WriterFree {
  void operator()(struct archive* writer) const { archive_write_free(writer); }
};
using Reader = std::unique_ptr<struct archive, ReaderFree>;
using DiskWriter = std::unique_ptr<struct archive, WriterFree>;

// Tar in its every format, plain or gzip-compressed; no other format or filter is even looked at.
std::expected<Reader, std::string> open_reader(std::span<const std::uint8_t> bytes) {
  Reader reader(archive_read_new());
  if (!reader) {
    return std::unexpected(std::string("the update archive could not be read: libarchive did not start"));
  }
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected(fmt::format("the update archive could not be read: {}", error_of(reader.get())));
  }
  return reader;
}

// The entry's path relative to the folder it is unpacked into, or an error when it would leave it.
std::expected<std::string, std::string> contained_path(std::string_view raw) {
  if (raw.starts_with('/')) {
    return std::unexpected(fmt::format("the update archive holds an absolute path `{}`", raw));
  }
  std::string path;
  while (!raw.empty()) {
    const auto slash = raw.find('/');
    const std::string_view step = raw.substr(0, slash);
    raw = slash == std::string_view::npos ? std::string_view() : raw.substr(slash + 1);
    if (step.empty() || step == ".") {
      continue;
    }
    if (step == "..") {
      return std::unexpected(std::string("the update archive holds a path that climbs out with `..`"));
    }
    if (!path.empty()) {
      path += '/';
    }
    path += step;
  }
  return path;
}

// A link may only point down from its own folder: relative, with no ".." step. Links made of such
// targets can never lead out of the install folder, however they are chained.
bool link_stays_inside(std::string_view target) {
  if (target.empty() || target.starts_with('/')) {
    return false;
  }
  while (!target.empty()) {
    const auto slash = target.find('/');
    if (target.substr(0, slash) == "..") {
      return false;
    }
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
  }
  return true;
}

// Either form may be the one the header gave; a name that does not convert leaves the other empty.
bool is_hard_link(archive_entry* raw) {
  return archive_entry_hardlink(raw) != nullptr || archive_entry_hardlink_utf8(raw) != nullptr;
}

std::expected<ArchiveEntry, std::string> checked_entry(archive_entry* raw) {
  const char* name = archive_entry_pathname_utf8(raw);
  if (name == nullptr) {
    return std::unexpected(std::string("the update archive holds a name that is not UTF-8 text"));
  }
  auto path = contained_path(name);
  if (!path) {
    return std::unexpected(path.error());
  }
  ArchiveEntry entry;
  entry.path = std::move(*path);
  entry.mode = static_cast<std::uint32_t>(archive_entry_perm(raw)) & kInstalledModeBits;
  if (is_hard_link(raw)) {
    return std::unexpected(
        fmt::format("the update archive's entry `{}` is a hard link, which is not installed", entry.path));
  }
  switch (archive_entry_filetype(raw)) {
    case AE_IFREG:
      entry.kind = ArchiveEntry::Kind::File;
      entry.size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(raw), 0));
      break;
    case AE_IFDIR:
      entry.kind = ArchiveEntry::Kind::Folder;
      break;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink_utf8(raw);
      entry.kind = ArchiveEntry::Kind::Link;
      entry.link_target = target != nullptr ? target : "";
      if (!link_stays_inside(entry.link_target)) {
        return std::unexpected(fmt::format("the update archive's link `{}` points outside its folder", entry.path));
      }
      break;
    }
    default:
      return std::unexpected(
          fmt::format("the update archive's entry `{}` has a kind the updater does not install", entry.path));
  }
  if (entry.path.empty() && entry.kind != ArchiveEntry::Kind::Folder) {
    return std::unexpected(std::string("the update archive holds an entry without a name"));
  }
  return entry;
}

// Called with each checked entry while the reader stands at its content.
using EntryVisit =
    std::function<std::expected<void, std::string>(const ArchiveEntry& entry, struct archive* reader, archive_entry* raw)>;

// Reads the whole archive and checks every entry, handing each to `visit`; the archive's own top
// folder ("./") is left out. The first refusal ends the reading.
std::expected<void, std::string> for_each_entry(std::span<const std::uint8_t> bytes, const EntryVisit& visit) {
  auto reader = open_reader(bytes);
  if (!reader) {
    return std::unexpected(reader.error());
  }
  struct archive* handle = reader->get();
  std::set<std::string, std::less<>> seen;
  std::uint64_t unpacked = 0;
  la_int64_t entries_end = 0;
  for (;;) {
    archive_entry* raw = nullptr;
    const int status = archive_read_next_header(handle, &raw);
    if (status == ARCHIVE_EOF) {
      break;
    }
    // A warning too: it says a name or a header field could not be read as written.
    if (status != ARCHIVE_OK) {
      return std::unexpected(fmt::format("the update archive could not be read: {}", error_of(handle)));
    }
    auto entry = checked_entry(raw);
    if (!entry) {
      return std::unexpected(entry.error());
    }
    if (!entry->path.empty()) {
      if (!seen.insert(entry->path).second) {
        return std::unexpected(fmt::format("the update archive holds `{}` twice", entry->path));
      }
      unpacked += entry->size;
      if (unpacked > kMaxUnpackedBytes) {
        return std::unexpected(std::string("the update archive unpacks to more than 1 GiB"));
      }
      if (auto visited = visit(*entry, handle, raw); !visited) {
        return visited;
      }
    }
    if (archive_read_data_skip(handle) != ARCHIVE_OK) {
      return std::unexpected(fmt::format("the update archive is cut short: {}", error_of(handle)));
    }
    entries_end = archive_filter_bytes(handle, 0);
  }
  // libarchive takes the end of its input for the end of the archive. Tar marks its end with zero
  // blocks; without them, entries may be missing.
  if (archive_filter_bytes(handle, 0) - entries_end < kTarBlock) {
    return std::unexpected(std::string("the update archive is cut short (no end marker)"));
  }
  return {};
}

std::expected<void, std::string> write_entry(struct archive* disk, const ArchiveEntry& entry, struct archive* reader,
                                             archive_entry* raw) {
  archive_entry_set_pathname_utf8(raw, entry.path.c_str());
  // A folder stays open for its owner until everything is written; its own mode comes at the end.
  archive_entry_set_perm(raw, entry.kind == ArchiveEntry::Kind::Folder ? S_IRWXU : entry.mode);
  if (archive_write_header(disk, raw) != ARCHIVE_OK) {
    return std::unexpected(fmt::format("could not create `{}`: {}", entry.path, error_of(disk)));
  }
  if (entry.kind == ArchiveEntry::Kind::File) {
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) {
        break;
      }
      if (status != ARCHIVE_OK) {
        return std::unexpected(fmt::format("the update archive is cut short: {}", error_of(reader)));
      }
      if (archive_write_data_block(disk, block, size, offset) != ARCHIVE_OK) {
        return std::unexpected(fmt::format("could not write `{}`: {}", entry.path, error_of(disk)));
      }
    }
  }
  if (archive_write_finish_entry(disk) != ARCHIVE_OK) {
    return std::unexpected(fmt::format("could not write `{}`: {}", entry.path, error_of(disk)));
  }
  return {};
}

// Folders get their own modes once everything is written, deepest first, so that a folder made
// read-only never stands in the way of what is set below it. libarchive would set them itself when it
// closes, but by whole paths: past the system's path limit it skips a folder without a word.
std::expected<void, std::string> set_folder_modes(const fs::path& folder, std::vector<ArchiveEntry> folders) {
  const auto depth = [](const ArchiveEntry& entry) { return std::ranges::count(entry.path, '/'); };
  std::ranges::stable_sort(folders, std::ranges::greater(), depth);
  for (const auto& entry : folders) {
    if (auto set = set_folder_mode(folder, entry.path, entry.mode); !set) {
      return set;
    }
  }
  return {};
}

// Into the working folder, which the caller has made the staging folder for this thread.
std::expected<void, std::string> unpack_here(std::span<const std::uint8_t> bytes) {
  DiskWriter disk(archive_write_disk_new());
  if (!disk) {
    return std::unexpected(std::string("could not unpack the update: libarchive did not start"));
  }
  archive_write_disk_set_options(disk.get(), kExtractFlags);
  std::vector<ArchiveEntry> folders;
  auto written = for_each_entry(bytes, [&](const ArchiveEntry& entry, struct archive* reader, archive_entry* raw) {
    if (entry.kind == ArchiveEntry::Kind::Folder) {
      folders.push_back(entry);
    }
    return write_entry(disk.get(), entry, reader, raw);
  });
  if (!written) {
    return written;
  }
  if (archive_write_close(disk.get()) != ARCHIVE_OK) {
    return std::unexpected(fmt::format("could not finish unpacking the update: {}", error_of(disk.get())));
  }
  return set_folder_modes(".", std::move(folders));
}

// libarchive's disk writer writes entries relative to the working folder, which is the whole
// process's. The unpacking therefore runs on a thread of its own that first takes a working folder of
// its own (unshare(CLONE_FS)), so no other thread ever sees the working folder change. It enters the
// staging folder through its descriptor: the folder that was made and locked, and no other.
std::expected<void, std::string> unpack_into(int staging, std::span<const std::uint8_t> bytes) {
  std::expected<void, std::string> outcome;
  const auto unpack = [&] {
    if (::unshare(CLONE_FS) != 0) {
      outcome = std::unexpected(
          fmt::format("could not give the unpacking a working folder of its own: {}", system_error(errno)));
      return;
    }
    if (::fchdir(staging) != 0) {
      outcome = std::unexpected(fmt::format("could not enter the folder to unpack the update into: {}",
                                            system_error(errno)));
      return;
    }
    Utf8NamesOnThisThread utf8;
    outcome = unpack_here(bytes);
  };
  try {
    std::thread(unpack).join();
  } catch (const std::system_error& failure) {
    return std::unexpected(fmt::format("could not start unpacking the update: {}", failure.what()));
  }
  return outcome;
}

bool is_folder_at(int parent, const fs::path& name) {
  struct stat status {};
  return ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::expected<std::vector<ArchiveEntry>, std::string> read_update_archive(std::span<const std::uint8_t> bytes) {
  Utf8NamesOnThisThread utf8;
  std::vector<ArchiveEntry> entries;
  auto read = for_each_entry(bytes, [&entries](const ArchiveEntry& entry, struct archive*, archive_entry*) {
    entries.push_back(entry);
    return std::expected<void, std::string>();
  });
  if (!read) {
    return std::unexpected(read.error());
  }
  return entries;
}

std::expected<void, std::string> install_update_archive(std::span<const std::uint8_t> bytes,
                                                        const common::PrivateFolder& install_dir,
                                                        const ArchiveAcceptance& accept) {
  auto entries = read_update_archive(bytes);
  if (!entries) {
    return std::unexpected(entries.error());
  }
  const auto location = open_install_location(install_dir);
  if (!location) {
    return std::unexpected(location.error());
  }
  if (auto usable = check_install_folder(*location); !usable) {
    return std::unexpected(usable.error());
  }
  auto staging = StagingFolder::create(*location);
  if (!staging) {
    return std::unexpected(staging.error());
  }
  const int parent = location->parent.get();
  const auto discard_staging = [&] {
    (void)remove_folder_tree(parent, staging->name(), location->path.parent_path() / staging->name());
  };
  if (accept) {
    if (auto accepted = accept(*entries); !accepted) {
      discard_staging();
      return accepted;
    }
  }
  if (auto unpacked = unpack_into(staging->descriptor(), bytes); !unpacked) {
    discard_staging();
    return unpacked;
  }
  // An existing install folder is swapped with the unpacked one in one step; the old content then
  // sits in the staging folder, and goes with it unless a running program holds it. Anything else in
  // its place (put there since the check) makes the rename fail, so nothing is written through it.
  const bool exists = is_folder_at(parent, location->name);
  const int swapped =
      exists ? ::renameat2(parent, staging->name().c_str(), parent, location->name.c_str(), RENAME_EXCHANGE)
             : ::renameat(parent, staging->name().c_str(), parent, location->name.c_str());
  if (swapped != 0) {
    const int failure = errno;
    discard_staging();
    return std::unexpected(fmt::format("could not put the update in place in `{}`: {}", location->path.string(),
                                       system_error(failure)));
  }
  staging->let_go();
  if (exists) {
    retire_replaced_install(*location, staging->name());
  }
  return {};
}

}  // namespace talvoro::framework::updater
