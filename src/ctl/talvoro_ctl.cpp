// talvoro-ctl: speaks to a running `talvoro --bridge <socket>`.
//
//   talvoro-ctl <socket> '<request>'...   sends each request (a JSON object with "op"), prints each
//                                         answer as one JSON line; exits 1 at the first error
//   talvoro-ctl <socket> --watch '<request>'...
//                                         the same, then prints every notification until the bridge
//                                         closes (for example after '{"op":"observe"}')
//
// A request may also be given in words, acting as the user at the desktop model:
//   key down|up <key_code>                a key of the user's keyboard
//   modifier <key_code> <flags>           a modifier change (right Option pressed: modifier 61 64,
//                                         released: modifier 61 0)
//   focus <bundle_id> <name> [<text>]     that application in front, its text field holding <text>
//   read-field <bundle_id>                the application's text field
//   pasteboard [<text>]                   the pasteboard's text and items (after putting <text> on it)
//   copy <type>=<file>... [+ <type>=<file>...]...
//                                         items put on the pasteboard in place of what it held, each
//                                         holding each file's bytes as that type (a "+" starts the
//                                         next item), for example public.png=icon.png + public.rtf=a.rtf
//                                         public.utf8-plain-text=a.txt; then as pasteboard (the files
//                                         go in Base64 in one request line, within the bridge's limit
//                                         for a line, which the usage names)

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "framework/bridge/bridge_client.hpp"
#include "framework/bridge/bridge_server.hpp"

namespace {

using talvoro::common::json::Json;

// The bridge's limit for one request line, which a request given here must keep to.
std::string line_limit_text() {
  return talvoro::framework::bridge_size_text(talvoro::framework::BridgeLimits{}.line_bytes);
}

// Files copied go in Base64, four bytes for every three, beside the request's few other bytes.
std::string copy_usage() {
  const std::size_t file_bytes = talvoro::framework::BridgeLimits{}.line_bytes / 4 * 3;
  const std::string within = line_limit_text() + ": less than " + talvoro::framework::bridge_size_text(file_bytes);
  return "usage: copy <type>=<file>... [+ <type>=<file>...]... (the files go in Base64 in one request line of "
         "at most " + within + " in all)";
}

std::optional<std::uint64_t> number_of(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The representation `<type>=<file>` of the copy form: the file's bytes as that type.
std::expected<Json, std::string> representation_of(std::string_view word) {
  const auto equals = word.find('=');
  if (equals == 0 || equals == std::string_view::npos || equals + 1 == word.size()) {
    return std::unexpected("usage: copy <type>=<file>... (not " + std::string(word) + ")");
  }
  const std::string path(word.substr(equals + 1));
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::unexpected("cannot open " + path);
  }
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) {
    return std::unexpected("cannot read " + path);
  }
  return Json{{"type", std::string(word.substr(0, equals))},
              {"base64", talvoro::common::base64_encode(std::string_view(bytes))}};
}

// The request of the word form starting at argv[at]; `at` moves past the words it took.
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
    while (at < argc && argv[at][0] != '{') {
      const std::string_view word = argv[at];
      if (word == "+") {
        if (items.back().empty()) {
          return std::unexpected(copy_usage());
        }
        items.push_back(Json::array());
      } else if (word.find('=') != std::string_view::npos) {
        auto representation = representation_of(word);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: talvoro-ctl <socket> [--watch] '<request>'... (a request line is at most " << line_limit_text()
              << ")\n";
    return 2;
  }
  auto client = talvoro::framework::BridgeClient::connect(argv[1]);
  if (!client) {
    std::cerr << "talvoro-ctl: " << client.error() << "\n";
    return 1;
  }
  int first = 2;
  const bool watch = std::string_view(argv[2]) == "--watch";
  if (watch) {
    ++first;
  }
  for (int i = first; i < argc;) {
    std::expected<Json, std::string> request;
    if (argv[i][0] == '{') {
      auto parsed = talvoro::common::json::parse_strict(argv[i]);
      if (!parsed || !parsed->is_object()) {
        std::cerr << "talvoro-ctl: not a JSON object: " << argv[i] << "\n";
        return 2;
      }
      request = std::move(*parsed);
      ++i;
    } else {
      request = word_request(argc, argv, i);
      if (!request) {
        std::cerr << "talvoro-ctl: " << request.error() << "\n";
        return 2;
      }
    }
    auto answer = client->request(std::move(*request));
    if (!answer) {
      std::cerr << "talvoro-ctl: " << answer.error() << "\n";
      return 1;
    }
    std::cout << talvoro::common::json::dump(*answer) << std::endl;
  }
  while (watch) {
    auto message = client->next_message(std::chrono::hours(24));
    if (!message) {
      break;
    }
    std::cout << talvoro::common::json::dump(*message) << std::endl;
  }
  return 0;
}
