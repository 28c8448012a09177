#include "ctl/word_requests.hpp"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "common/base64.hpp"
#include "common/descriptor_io.hpp"
#include "ctl/ctl_usage.hpp"

namespace talvoro::ctl {
namespace {

using common::json::Json;

std::optional<std::uint64_t> number_of(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The content of the file at `path`, at most `most` bytes of it: a longer one (a large file, a device
// that never ends) is refused once one byte more has come, so that nothing reads it whole. A name that
// opens but cannot be read as a file (a folder) fails at the read, with the system's reason.
std::expected<std::string, std::string> file_content(const std::string& path, std::size_t most) {
  const common::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return std::unexpected("cannot open " + path);
  }
  auto content = common::read_at_most(file.get(), most + 1);
  if (!content) {
    const int failure = errno;
    return std::unexpected("cannot read " + path + ": " + std::strerror(failure));
  }
  if (content->size() > most) {
    return std::unexpected("cannot read " + path + ": longer than a copy may carry (" + copy_file_limit_text() + ")");
  }
  return std::move(*content);
}

// The representation `<type>=<file>` of the copy form: the file's bytes as that type. `carried` counts
// the bytes of the copy's files read so far, this one's added.
std::expected<Json, std::string> representation_of(std::string_view word, std::size_t& carried) {
  const auto equals = word.find('=');
  if (equals == 0 || equals == std::string_view::npos || equals + 1 == word.size()) {
    return std::unexpected("usage: copy <type>=<file>... (not " + std::string(word) + ")");
  }
  // The files hold less than the limit in all: this one what those before it left, less a byte.
  const auto bytes = file_content(std::string(word.substr(equals + 1)), copy_file_limit() - 1 - carried);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  carried += bytes->size();
  return Json{{"type", std::string(word.substr(0, equals))},
              {"base64", common::base64_encode(std::string_view(*bytes))}};
}

}  // namespace

std::expected<Json, std::string> word_request(int argc, char** argv, int& at) {
  const std::string_view form = argv[at++];
  const auto next = [&]() -> std::optional<std::string> {
    if (at >= argc) {
      return std::nullopt;
    }
    return std::string(argv[at++]);
  };
  if (form == "key") {
    const auto edge = next();
    const auto code = next();
    const auto number = code ? number_of(*code) : std::nullopt;
    if (!edge || (*edge != "down" && *edge != "up") || !number) {
      return std::unexpected(std::string("usage: key down|up <key_code>"));
    }
    return Json{{"op", "key"}, {"edge", *edge}, {"key_code", *number}};
  }
  if (form == "modifier") {
    const auto code = next();
    const auto flags = next();
    const auto code_number = code ? number_of(*code) : std::nullopt;
    const auto flags_number = flags ? number_of(*flags) : std::nullopt;
    if (!code_number || !flags_number) {
      return std::unexpected(std::string("usage: modifier <key_code> <flags>"));
    }
    return Json{{"op", "key"}, {"edge", "flags"}, {"key_code", *code_number}, {"flags", *flags_number}};
  }
  if (form == "focus") {
    const auto bundle_id = next();
    const auto name = next();
    if (!bundle_id || !name) {
      return std::unexpected(std::string("usage: focus <bundle_id> <name> [<text>]"));
    }
    Json request{{"op", "focus_app"}, {"bundle_id", *bundle_id}, {"name", *name}};
    if (at < argc && argv[at][0] != '{') {
      request["field"] = *next();
    }
    return request;
  }
  if (form == "read-field") {
    const auto bundle_id = next();
    if (!bundle_id) {
      return std::unexpected(std::string("usage: read-field <bundle_id>"));
    }
    return Json{{"op", "read_field"}, {"bundle_id", *bundle_id}};
  }
  if (form == "pasteboard") {
    Json request{{"op", "pasteboard"}};
    if (at < argc && argv[at][0] != '{') {
      request["set"] = *next();
    }
    return request;
  }
  if (form == "copy") {
    Json items = Json::array({Json::array()});
    std::size_t carried = 0;
    while (at < argc && argv[at][0] != '{') {
      const std::string_view word = argv[at];
      if (word == "+") {
        if (items.back().empty()) {
          return std::unexpected(copy_usage());
        }
        items.push_back(Json::array());
      } else if (word.find('=') != std::string_view::npos) {
        auto representation = representation_of(word, carried);
        if (!representation) {
          return std::unexpected(representation.error());
        }
        items.back().push_back(std::move(*representation));
      } else {
        break;
      }
      ++at;
    }
    if (items.back().empty()) {
      return std::unexpected(copy_usage());
    }
    return Json{{"op", "pasteboard"}, {"items", std::move(items)}};
  }
  return std::unexpected("not a JSON object or a known word form: " + std::string(form));
}

}  // namespace talvoro::ctl
