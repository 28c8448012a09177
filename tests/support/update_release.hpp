#pragma once

// Update releases made at test time, the way a release pipeline makes them: a minisign key pair from
// libsodium with its key file, minisign signature files over an archive (with the knobs a test needs
// to spoil one), tar archives, gzip-compressed or not, built entry by entry (hostile ones among them),
// and the archives the `tar` program itself writes of a folder; what an install cut off leaves, and
// what may stand where the install folder belongs.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::testing {

struct SignOptions {
  std::string algorithm = "ED";  // "ED": BLAKE2b-512 prehashed; "Ed": the content itself
  // Names the archive and its release, as the updater requires.
  std::string trusted_comment = "timestamp:1765000000\tfile:talvoro-0.3.0.tar.gz\tversion:0.3.0";
  // Replaces the trusted comment after the global signature was made over the original one.
  std::string forged_trusted_comment{};
};

class MinisignKeyPair {
 public:
  static MinisignKeyPair generate();

  // Base64 of the two-line public key file.
  std::string public_key_base64() const;
  // Base64 of the four-line signature file over `content`.
  std::string sign(std::string_view content, const SignOptions& options = {}) const;

  std::array<std::uint8_t, 8> key_id{};

 private:
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

struct TarEntry {
  enum class Kind { File, Folder, Symlink, HardLink, CharacterDevice };
  Kind kind = Kind::File;
  std::string path;
  std::string content{};
  std::string link_target{};
  unsigned mode = 0644;

  static TarEntry file(std::string path, std::string content, unsigned mode = 0644);
  static TarEntry folder(std::string path, unsigned mode = 0755);
  static TarEntry symlink(std::string path, std::string target);
  static TarEntry hard_link(std::string path, std::string target);
  static TarEntry character_device(std::string path);
};

// A ustar archive; paths up to 100 bytes, or split into prefix and name up to 255; a longer path gets a
// GNU long-name entry before its header, as GNU tar writes it.
std::string make_tar(const std::vector<TarEntry>& entries);
std::string gzip(std::string_view bytes);

// GNU tar's own format, with its long-name entries, or pax with its extended headers.
enum class TarFormat { Gnu, Pax };
// What `tar czf` (with `--format=pax` for Pax) writes of the folder `top` inside `parent`: the bytes
// of the gzip-compressed archive, whose entries start with `top/`. Throws when tar fails.
std::string tar_czf(const std::filesystem::path& parent, const std::string& top, TarFormat format = TarFormat::Gnu);

// What an install that was cut off left, in a folder the program's folder is a link to.
struct LinkedLeftover {
  std::filesystem::path staging;  // the staging folder `.update.incoming-AbC123`
  std::filesystem::path file;     // the file in it
};
// Makes `program_folder` (its parent made when missing) a link to `target` (made when missing), mode 0755,
// which then holds a staging folder with a file in it; with `owner`, `target` and everything in it
// belong to that user and group (a folder of another user's: needs root). A step that fails throws.
LinkedLeftover link_to_folder_with_leftover(const std::filesystem::path& program_folder,
                                            const std::filesystem::path& target,
                                            std::optional<uid_t> owner = std::nullopt);

// What may stand in the place of the updater's install folder instead of a folder.
enum class NotAFolder { File, LinkToAFolder, DanglingLink, Pipe };
inline constexpr NotAFolder kNotAFolder[] = {NotAFolder::File, NotAFolder::LinkToAFolder, NotAFolder::DanglingLink,
                                             NotAFolder::Pipe};
// A short label for a test's case.
std::string label_of(NotAFolder what);
// Puts `what` at `path`; a link leads to `elsewhere`, which the link to a folder makes (empty) and the
// dangling one leaves missing. Gives the words the updater's refusal names it with ("a file", "a link",
// "a pipe"). A step that fails throws.
std::string put_in_place_of_a_folder(const std::filesystem::path& path, NotAFolder what,
                                     const std::filesystem::path& elsewhere);

}  // namespace talvoro::testing
