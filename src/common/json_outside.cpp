#include "common/json_outside.hpp"

#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace talvoro::common::json {
namespace {

using Kind = OutsideJsonFault::Kind;

// The check every outside text passes first. Outside strings, brackets and braces open and close
// levels; inside them only an unescaped quote ends the string. Up to the first syntax error this is
// exactly how the library reads the text, so a text that passes never nests deeper in the library.
std::optional<OutsideJsonFault> check_text(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') {
      return OutsideJsonFault{.kind = Kind::NulByte, .byte = i + 1};
    }
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonNesting) {
          return OutsideJsonFault{.kind = Kind::TooDeep, .byte = i + 1};
        }
        break;
      case ']':
      case '}':
        if (depth > 0) {
          --depth;
        }
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

// The library's kind of error, read from its message without the part that quotes the text.
Kind library_kind(const Json::exception& error) {
  constexpr int kNumberOverflow = 406;
  if (error.id == kNumberOverflow) {
    return Kind::NumberOutOfRange;
  }
  std::string_view message = error.what();
  if (const auto quoted = message.find("; last read:"); quoted != std::string_view::npos) {
    message = message.substr(0, quoted);
  }
  if (message.find("unexpected end of input") != std::string_view::npos) {
    return Kind::EndOfInput;
  }
  if (message.find("UTF-8") != std::string_view::npos) {
    return Kind::InvalidUtf8;
  }
  return Kind::Syntax;
}

// Builds the value as the library's own DOM reader does, and stops at a key given twice.
class ValueBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(number_integer_t value) { return put(value); }
  bool number_unsigned(number_unsigned_t value) { return put(value); }
  bool number_float(number_float_t value, const string_t&) { return put(value); }
  bool string(string_t& value) { return put(std::move(value)); }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    auto& seen = open_.back().keys;
    if (!seen.insert(key).second) {
      fault_ = OutsideJsonFault{.kind = Kind::DuplicateKey, .key = key, .depth = open_.size()};
      return false;
    }
    // The set above has refused a repeat, so the key is appended without the ordered map's linear search.
    auto& members = static_cast<Json::object_t::Container&>(open_.back().value->get_ref<Json::object_t&>());
    members.emplace_back(std::move(key), nullptr);
    member_ = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
    fault_ = OutsideJsonFault{.kind = library_kind(error), .byte = position, .library_message = error.what()};
    return false;
  }

  Json take_value() { return std::move(root_); }
  OutsideJsonFault take_fault() { return std::move(fault_).value_or(OutsideJsonFault{}); }

 private:
  struct Open {
    Json* value;
    std::unordered_set<std::string> keys{};  // an object's keys so far
  };

  // Where the next value goes: the top level, the end of the open array, or the member of the last key.
  template <typename Value>
  Json* place(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& container = *open_.back().value;
    if (container.is_array()) {
      container.emplace_back(std::forward<Value>(value));
      return &container.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  template <typename Value>
  bool put(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }

  bool open(Json container) {
    open_.push_back(Open{place(std::move(container))});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Open> open_;
  Json* member_ = nullptr;
  std::optional<OutsideJsonFault> fault_;
};

}  // namespace

std::string describe(OutsideJsonFault::Kind kind) {
  switch (kind) {
    case Kind::NulByte:
      return "unexpected NUL byte";
    case Kind::TooDeep:
      return fmt::format("nesting deeper than {} levels", kMaxJsonNesting);
    case Kind::DuplicateKey:
      return "duplicate key";
    case Kind::EndOfInput:
      return "unexpected end of input";
    case Kind::InvalidUtf8:
      return "invalid UTF-8";
    case Kind::NumberOutOfRange:
      return "number out of range";
    case Kind::Syntax:
      break;
  }
  return "syntax error";
}

std::expected<Json, OutsideJsonFault> read_outside_json(std::string_view text) {
  if (auto fault = check_text(text)) {
    return std::unexpected(std::move(*fault));
  }
  ValueBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    return std::unexpected(builder.take_fault());
  }
  return builder.take_value();
}

}  // namespace talvoro::common::json
