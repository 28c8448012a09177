/*
 * Makes the pieces of a release in memory for tests of an updater, and lays out awkward folders on
 * disk. `make_tar` turns entries into archive bytes, `gzip` packs them, and a key pair from
 * `generate` signs the result in minisign's format. These steps pass plain strings and share no
 * state, so a test can alter the bytes between them. `tar_czf` is the other way to an archive: it
 * runs the system's tar on a real folder. Failed steps mostly throw, so that a broken setup does
 * not pass for a test result.
 */
#include "support/update_release.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "support/child_process.hpp"

namespace talvoro::testing {
namespace {

std::string raw(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Last byte first, as minisign prints an id: the bytes 01 02 03 04 05 06 07 08 give
// "0807060504030201".
std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += fmt::format("{:02X}", *byte);
  }
  return text;
}

// Writes no terminator and checks no bounds: `offset` plus the length must stay within the block.
// What a value leaves free keeps the zeros the block began with.
void put(std::string& header, std::size_t offset, std::string_view value) {
  // An empty field may have no data at all, and memcpy must not be given a null source even for 0 bytes.
  if (!value.empty()) {
    std::memcpy(header.data() + offset, value.data(), value.size());
  }
}

// One 512-byte header block.
std::string header_block(std::string_view name, std::string_view prefix, unsigned mode, std::size_t size, char kind,
                         std::string_view link_target) {
  std::string header(512, '\0');
  put(header, 0, name);
  // Numbers are octal text with leading zeros, ended by a zero byte already in place: mode 0755
  // becomes "0000755", and a size of 1000 becomes "00000001750".
  put(header, 100, fmt::format("{:07o}", mode));
  put(header, 108, "0000000");
  put(header, 116, "0000000");
  put(header, 124, fmt::format("{:011o}", size));
  // A fixed modification time, so the same entries give the same bytes.
  put(header, 136, "15000000000");
  header[156] = kind;
  put(header, 157, link_target);
  // The length is given because the text holds a zero byte, where a view made from the bare
  // literal would end. The literal is split so that `\0` does not swallow the digits after it as
  // one octal escape.
  put(header, 257, std::string_view("ustar\0" "00", 8));
  put(header, 345, prefix);
  // The checksum counts its own field as eight spaces, so this comes after the other fields and
  // before the sum.
  put(header, 148, "        ");
  unsigned sum = 0;
  for (char c : header) {
    // Through unsigned char, as a byte above 127 could otherwise count as negative.
    sum += static_cast<unsigned char>(c);
  }
  // Six digits are enough: 512 bytes of 255 add up to 130560, octal 377000.
  put(header, 148, fmt::format("{:06o}", sum));
  header[154] = '\0';
  header[155] = ' ';
  return header;
}

void append_padded(std::string& archive, std::string_view content) {
  archive += content;
  // Content of 1000 bytes gets 24 zeros, up to 1024. The outer remainder turns 512 into 0, so
  // empty content or an exact multiple of 512 gets no extra block.
  archive.append((512 - content.size() % 512) % 512, '\0');
}

}  // namespace

MinisignKeyPair MinisignKeyPair::generate() {
  // A positive result means the library was already started, so only a negative one is a failure.
  if (sodium_init() < 0) {
    throw std::runtime_error("libsodium did not start");
  }
  MinisignKeyPair pair;
  crypto_sign_keypair(pair.public_key_.data(), pair.secret_key_.data());
  // The id is random and not derived from the key; it goes into both the public key and the
  // signatures, so that the two can be matched.
  randombytes_buf(pair.key_id.data(), pair.key_id.size());
  return pair;
}

std::string MinisignKeyPair::public_key_base64() const {
  // The inner line is 42 bytes before encoding: 2 for the algorithm, 8 for the id, 32 for the key.
  // The whole two-line text is then encoded once more.
  const std::string line = "Ed" + raw(key_id) + raw(public_key_);
  const std::string file = fmt::format("untrusted comment: minisign public key: {}\n{}\n", key_id_hex(key_id),
                                       common::base64_encode(line));
  return common::base64_encode(file);
}

std::string MinisignKeyPair::sign(std::string_view content, const SignOptions& options) const {
  std::array<std::uint8_t, 64> digest{};
  std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  // "ED" signs the 64-byte BLAKE2b hash of the content, other values the content itself. `message`
  // then points into `digest`, which has to live until the signing below.
  if (options.algorithm == "ED") {
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    message = digest;
  }
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key_.data());
  // The second signature covers the first one and the real trusted comment, even when a forged one
  // is written out.
  const std::string global_message = raw(signature) + options.trusted_comment;
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const std::uint8_t*>(global_message.data()),
                       global_message.size(), secret_key_.data());
  // A forged comment replaces just the text in the file, so the second signature no longer matches
  // it; an empty one means no forgery.
  const std::string comment =
      options.forged_trusted_comment.empty() ? options.trusted_comment : options.forged_trusted_comment;
  const std::string file = fmt::format(
      "untrusted comment: signature from minisign secret key\n{}\ntrusted comment: {}\n{}\n",
      common::base64_encode(options.algorithm + raw(key_id) + raw(signature)), comment,
      common::base64_encode(raw(global)));
  return common::base64_encode(file);
}

TarEntry TarEntry::file(std::string path, std::string content, unsigned mode) {
  return {Kind::File, std::move(path), std::move(content), {}, mode};
}
TarEntry TarEntry::folder(std::string path, unsigned mode) { return {Kind::Folder, std::move(path), {}, {}, mode}; }
TarEntry TarEntry::symlink(std::string path, std::string target) {
  return {Kind::Symlink, std::move(path), {}, std::move(target), 0777};
}
TarEntry TarEntry::hard_link(std::string path, std::string target) {
  return {Kind::HardLink, std::move(path), {}, std::move(target), 0644};
}
TarEntry TarEntry::character_device(std::string path) { return {Kind::CharacterDevice, std::move(path), {}, {}, 0666}; }

std::string make_tar(const std::vector<TarEntry>& entries) {
  std::string archive;
  for (const auto& entry : entries) {
    std::string_view name = entry.path;
    std::string_view prefix;
    if (name.size() > 100) {
      // The header has 100 bytes for the name and 155 for the prefix, so the slash may stand at
      // index 155 at the latest. A path of 130 characters with its last slash at 60 gives a prefix
      // of 60 and a name of 69; the slash itself is not stored. Taking the last possible slash
      // leaves the shortest name, so if that is too long, no other split would do.
      const auto slash = name.rfind('/', 155);
      if (slash != std::string_view::npos && name.size() - slash - 1 <= 100) {
        prefix = name.substr(0, slash);
        name = name.substr(slash + 1);
      } else {
        // As GNU tar writes a longer name: in an entry of its own before the header.
        const std::string long_name = entry.path + '\0';
        archive += header_block("././@LongLink", "", 0644, long_name.size(), 'L', "");
        append_padded(archive, long_name);
        // Just a stand-by: readers that know the long-name entry take the full path from there.
        name = name.substr(0, 100);
      }
    }
    // Indexed by the value of the entry's kind, so the characters must stand in the order of the
    // enumerators.
    const char kinds[] = {'0', '5', '2', '1', '3'};
    const bool is_file = entry.kind == TarEntry::Kind::File;
    // Links, folders and devices state size 0, since no content follows and a reader would take
    // the next header for it.
    archive += header_block(name, prefix, entry.mode, is_file ? entry.content.size() : 0,
                            kinds[static_cast<int>(entry.kind)], entry.link_target);
    if (is_file) {
      append_padded(archive, entry.content);
    }
  }
  // Two blocks of zeros mark the end of a tar archive.
  archive.append(1024, '\0');
  return archive;
}

std::string gzip(std::string_view bytes) {
  z_stream stream{};
  // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of its own.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib did not start");
  }
  // Room for the worst case, so that a single `deflate` call with Z_FINISH can complete.
  std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Freed before the status is looked at, so the throw below leaks nothing.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    throw std::runtime_error("gzip failed");
  }
  return out;
}

std::string tar_czf(const std::filesystem::path& parent, const std::string& top, TarFormat format) {
  const std::filesystem::path archive = parent / (top + ".tar.gz");
  std::vector<std::string> arguments;
  if (format == TarFormat::Pax) {
    arguments.emplace_back("--format=pax");
  }
  // `-C` makes the names in the archive start at `top` instead of holding the whole path of
  // `parent`.
  arguments.insert(arguments.end(), {"-czf", archive.string(), "-C", parent.string(), top});
  const auto tar = run_tool("/usr/bin/tar", arguments);
  if (tar.exit_code != 0) {
    throw std::runtime_error("tar failed: " + tar.output);
  }
  std::ifstream in(archive, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(archive);
  return bytes;
}

LinkedLeftover link_to_folder_with_leftover(const std::filesystem::path& program_folder,
                                            const std::filesystem::path& target, std::optional<uid_t> owner) {
  std::filesystem::create_directories(target);
  // Set explicitly, because the mode of a newly created folder depends on the umask.
  std::filesystem::permissions(target, std::filesystem::perms(0755));
  const auto staging = target / ".update.incoming-AbC123";
  const LinkedLeftover leftover{staging, staging / "talvoro-0.3.0" / "talvoro"};
  std::filesystem::create_directories(leftover.file.parent_path());
  std::ofstream(leftover.file) << "half";
  std::filesystem::create_directories(program_folder.parent_path());
  std::filesystem::create_directory_symlink(target, program_folder);
  // Done last, so that the whole tree exists by then. The link at `program_folder` lies outside
  // `target` and keeps its owner.
  if (owner) {
    const auto give = [&owner](const std::filesystem::path& path) {
      if (::chown(path.c_str(), *owner, *owner) != 0) {
        throw std::runtime_error("cannot chown " + path.string() + ": " + std::strerror(errno));
      }
    };
    give(target);
    for (const auto& item : std::filesystem::recursive_directory_iterator(target)) {
      give(item.path());
    }
  }
  return leftover;
}

std::string label_of(NotAFolder what) {
  switch (what) {
    case NotAFolder::File:
      return "file";
    case NotAFolder::LinkToAFolder:
      return "link to a folder";
    case NotAFolder::DanglingLink:
      return "dangling link";
    case NotAFolder::Pipe:
      return "pipe";
  }
  return "?";
}

// Returns a phrase for what now stands at `path`. Both kinds of link give "a link", while
// `label_of` tells them apart.
std::string put_in_place_of_a_folder(const std::filesystem::path& path, NotAFolder what,
                                     const std::filesystem::path& elsewhere) {
  std::filesystem::create_directories(path.parent_path());
  switch (what) {
    case NotAFolder::File:
      std::ofstream(path) << "a file";
      return "a file";
    case NotAFolder::LinkToAFolder:
      std::filesystem::create_directories(elsewhere);
      std::filesystem::create_directory_symlink(elsewhere, path);
      return "a link";
    case NotAFolder::DanglingLink:
      // The link is made without creating `elsewhere`, so it dangles as long as the caller passes
      // a path that does not exist.
      std::filesystem::create_directory_symlink(elsewhere, path);
      return "a link";
    case NotAFolder::Pipe:
      if (::mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot make a pipe at " + path.string() + ": " + std::strerror(errno));
      }
      return "a pipe";
  }
  throw std::runtime_error("no such stand-in");
}

}  // namespace talvoro::testing
