#include "framework/updater/update_archive.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

namespace talvoro::framework::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 512;
// An update of this application is a few tens of megabytes; anything far larger is refused before it
// fills the memory or the disk.
constexpr std::size_t kMaxUnpackedBytes = std::size_t{1} << 30;

bool is_gzip(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

std::expected<std::vector<std::uint8_t>, std::string> gunzip(std::span<const std::uint8_t> compressed) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return std::unexpected(std::string("the update archive could not be decompressed: zlib did not start"));
  }
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) {
      inflateEnd(&stream);
      return std::unexpected(std::string("the update archive is not valid gzip data"));
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() - stream.avail_out));
    if (out.size() > kMaxUnpackedBytes) {
      inflateEnd(&stream);
      return std::unexpected(std::string("the update archive unpacks to more than 1 GiB"));
    }
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      inflateEnd(&stream);
      return std::unexpected(std::string("the update archive's gzip data is cut short"));
    }
  }
  inflateEnd(&stream);
  return out;
}

std::string_view field(std::span<const std::uint8_t> header, std::size_t offset, std::size_t length) {
  const auto* begin = reinterpret_cast<const char*>(header.data() + offset);
  return std::string_view(begin, strnlen(begin, length));
}

std::optional<std::uint64_t> octal(std::string_view text) {
  std::uint64_t value = 0;
  bool digits = false;
  for (char c : text) {
    if (c == ' ' || c == '\0') {
      if (digits) {
        break;
      }
      continue;
    }
    if (c < '0' || c > '7' || value > (std::uint64_t{1} << 60)) {
      return std::nullopt;
    }
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  return digits ? std::optional(value) : std::nullopt;
}

bool checksum_matches(std::span<const std::uint8_t> header) {
  const auto stored = octal(field(header, 148, 8));
  if (!stored) {
    return false;
  }
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : header[i];
  }
  return sum == *stored;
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

std::string system_error(int error) { return std::strerror(error); }

std::expected<void, std::string> write_entry(const fs::path& root, const ArchiveEntry& entry) {
  const fs::path target = root / entry.path;
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) {
    return std::unexpected(fmt::format("could not create the folder of `{}`: {}", entry.path, error.message()));
  }
  switch (entry.kind) {
    case ArchiveEntry::Kind::Folder:
      // The owner's alone while it is filled; its own mode, which may forbid writing, comes after its
      // content (`apply_folder_modes`).
      if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("could not create the folder `{}`: {}", entry.path, system_error(errno)));
      }
      return {};
    case ArchiveEntry::Kind::Link:
      if (::symlink(entry.link_target.c_str(), target.c_str()) != 0) {
        return std::unexpected(fmt::format("could not create the link `{}`: {}", entry.path, system_error(errno)));
      }
      return {};
    case ArchiveEntry::Kind::File:
      break;
  }
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode);
  if (fd < 0) {
    return std::unexpected(fmt::format("could not create `{}`: {}", entry.path, system_error(errno)));
  }
  std::size_t written = 0;
  while (written < entry.content.size()) {
    const auto n = ::write(fd, entry.content.data() + written, entry.content.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const int failure = errno;
      ::close(fd);
      return std::unexpected(fmt::format("could not write `{}`: {}", entry.path, system_error(failure)));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    return std::unexpected(fmt::format("could not write `{}`: {}", entry.path, system_error(errno)));
  }
  return {};
}

// Deepest first, so that a folder that forbids writing is closed only once everything inside it is done.
std::expected<void, std::string> apply_folder_modes(const fs::path& root, const std::vector<ArchiveEntry>& entries) {
  std::vector<const ArchiveEntry*> folders;
  for (const auto& entry : entries) {
    if (entry.kind == ArchiveEntry::Kind::Folder) {
      folders.push_back(&entry);
    }
  }
  std::ranges::sort(folders, std::greater<>(), [](const ArchiveEntry* folder) {
    return std::ranges::count(folder->path, '/');
  });
  for (const ArchiveEntry* folder : folders) {
    if (::chmod((root / folder->path).c_str(), folder->mode) != 0) {
      return std::unexpected(
          fmt::format("could not set the mode of the folder `{}`: {}", folder->path, system_error(errno)));
    }
  }
  return {};
}

// Removes a tree that may hold folders without write permission (an update's own, or the content an
// update replaced): they are opened for the owner first, or their content could not be removed.
void remove_tree(const fs::path& root) {
  std::error_code error;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(root, error);
}

}  // namespace

std::expected<std::vector<ArchiveEntry>, std::string> read_update_archive(std::span<const std::uint8_t> archive) {
  std::vector<std::uint8_t> unpacked;
  if (is_gzip(archive)) {
    auto inflated = gunzip(archive);
    if (!inflated) {
      return std::unexpected(inflated.error());
    }
    unpacked = std::move(*inflated);
    archive = unpacked;
  }
  std::vector<ArchiveEntry> entries;
  std::set<std::string, std::less<>> seen;
  std::size_t offset = 0;
  bool ended = false;
  while (offset + kBlock <= archive.size()) {
    const auto header = archive.subspan(offset, kBlock);
    if (std::ranges::all_of(header, [](std::uint8_t byte) { return byte == 0; })) {
      ended = true;
      break;
    }
    if (!checksum_matches(header)) {
      return std::unexpected(std::string("the update archive is not a tar archive (a header checksum is wrong)"));
    }
    const auto size = octal(field(header, 124, 12));
    if (!size || *size > archive.size() - offset - kBlock) {
      return std::unexpected(std::string("the update archive is cut short"));
    }
    std::string raw_path(field(header, 0, 100));
    if (field(header, 257, 5) == "ustar" && !field(header, 345, 155).empty()) {
      raw_path = fmt::format("{}/{}", field(header, 345, 155), raw_path);
    }
    const char type = static_cast<char>(header[156]);
    auto path = contained_path(raw_path);
    if (!path) {
      return std::unexpected(path.error());
    }
    ArchiveEntry entry;
    entry.path = std::move(*path);
    entry.mode = static_cast<std::uint32_t>(octal(field(header, 100, 8)).value_or(0644) & 0755);
    switch (type) {
      case '0':
      case '\0':
      case '7':
        entry.kind = ArchiveEntry::Kind::File;
        entry.content.assign(header.end(), header.end() + static_cast<std::ptrdiff_t>(*size));
        break;
      case '5':
        entry.kind = ArchiveEntry::Kind::Folder;
        break;
      case '2':
        entry.kind = ArchiveEntry::Kind::Link;
        entry.link_target = std::string(field(header, 157, 100));
        if (!link_stays_inside(entry.link_target)) {
          return std::unexpected(fmt::format("the update archive's link `{}` points outside its folder", entry.path));
        }
        break;
      case '1':
        return std::unexpected(fmt::format("the update archive's entry `{}` is a hard link, which is not installed",
                                           entry.path));
      default:
        return std::unexpected(fmt::format("the update archive's entry `{}` has a kind the updater does not install",
                                           entry.path));
    }
    offset += kBlock + (*size + kBlock - 1) / kBlock * kBlock;
    if (entry.path.empty()) {
      if (entry.kind != ArchiveEntry::Kind::Folder) {
        return std::unexpected(std::string("the update archive holds an entry without a name"));
      }
      continue;  // the archive's own top folder, "./"
    }
    if (!seen.insert(entry.path).second) {
      return std::unexpected(fmt::format("the update archive holds `{}` twice", entry.path));
    }
    entries.push_back(std::move(entry));
  }
  if (!ended) {
    return std::unexpected(std::string("the update archive is cut short (no end marker)"));
  }
  return entries;
}

std::expected<void, std::string> install_update_archive(std::span<const std::uint8_t> archive,
                                                        const fs::path& install_dir) {
  auto entries = read_update_archive(archive);
  if (!entries) {
    return std::unexpected(entries.error());
  }
  const fs::path folder = install_dir.lexically_normal();
  if (folder.filename().empty()) {
    return std::unexpected(fmt::format("the install folder `{}` has no name", install_dir.string()));
  }
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (error) {
    return std::unexpected(fmt::format("could not create the folder beside the install folder: {}", error.message()));
  }
  std::string pattern = (folder.parent_path() / ("." + folder.filename().string() + ".incoming-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("could not create the folder to unpack the update into: {}",
                                       system_error(errno)));
  }
  const fs::path staging = pattern;
  const auto discard_staging = [&] { remove_tree(staging); };
  ::chmod(staging.c_str(), 0755);
  for (const auto& entry : *entries) {
    if (auto written = write_entry(staging, entry); !written) {
      discard_staging();
      return std::unexpected(written.error());
    }
  }
  if (auto closed = apply_folder_modes(staging, *entries); !closed) {
    discard_staging();
    return std::unexpected(closed.error());
  }
  // An existing install folder is swapped with the unpacked one in one step; the old content then
  // sits in the staging folder and goes with it.
  const bool exists = fs::is_directory(fs::symlink_status(folder, error));
  const int swapped = exists ? ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE)
                             : ::rename(staging.c_str(), folder.c_str());
  if (swapped != 0) {
    const int failure = errno;
    discard_staging();
    return std::unexpected(fmt::format("could not put the update in place in `{}`: {}", folder.string(),
                                       system_error(failure)));
  }
  if (exists) {
    discard_staging();
  }
  return {};
}

}  // namespace talvoro::framework::updater
