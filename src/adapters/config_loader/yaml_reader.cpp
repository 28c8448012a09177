/*
 * Loads YAML text into a node tree and reads typed values out of it, with errors that name the
 * field and its position. The text goes through load_single_document, Record::open sorts a
 * mapping's values into the slots of its known fields, and the read functions convert each value.
 * Numbers are typed by resolve_scalar under the YAML 1.2 core schema, whereas text fields take the
 * scalar as written. Callers build up the path with field_path and index_path as they descend, and
 * located puts it in front of the message.
 */
#include "adapters/config_loader/yaml_reader.hpp"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <system_error>

namespace talvoro::adapters::yaml {
namespace {

using common::json::Json;

// yaml-cpp expands the "!!" shorthand to this prefix, so "!!int" arrives as the prefix followed by
// "int".
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

std::string with_position(std::string_view message, const YAML::Mark& mark) {
  if (mark.is_null()) {
    return std::string(message);
  }
  return fmt::format("{} at line {} column {}", message, mark.line + 1, mark.column + 1);
}

// Plain scalars and those with a core tag are resolved; quoted ("!") and other tags stay text.
bool resolvable(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  return tag == "?" || (tag.starts_with(kCoreTagPrefix) && tag != "tag:yaml.org,2002:str");
}

// Only these six spellings are booleans. "yes", "no", "on" and "off", which YAML 1.1 also
// accepted, stay text.
std::optional<bool> core_bool(const std::string& text) {
  if (text == "true" || text == "True" || text == "TRUE") {
    return true;
  }
  if (text == "false" || text == "False" || text == "FALSE") {
    return false;
  }
  return std::nullopt;
}

// Gives nothing on overflow and when characters are left over, since from_chars would otherwise
// accept "12ab" as 12. It takes no leading plus, so callers strip that first.
template <typename Int>
std::optional<Int> parse_int(std::string_view digits, int base) {
  Int value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// The number forms of the YAML 1.2 core schema, matched by hand: a backtracking regex recurses once per
// character and overflows the stack on a long run of digits.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// all_of is true for an empty range; without the first test a bare "0x" or "-" would pass as a
// number without digits.
template <typename Predicate>
bool non_empty_all_of(std::string_view text, Predicate predicate) {
  return !text.empty() && std::ranges::all_of(text, predicate);
}

// Removes one sign at most, so "+-5" becomes "-5" and then fails the digit test.
std::string_view without_sign(std::string_view text) {
  return !text.empty() && (text.front() == '-' || text.front() == '+') ? text.substr(1) : text;
}

// Moves `at` past the digits and returns how many there were, so that callers can tell an empty
// run from a real one.
std::size_t skip_digits(std::string_view text, std::size_t& at) {
  const std::size_t from = at;
  while (at < text.size() && is_digit(text[at])) {
    ++at;
  }
  return at - from;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_decimal_float(std::string_view text) {
  const std::string_view unsigned_text = without_sign(text);
  std::size_t at = 0;
  const std::size_t integer_digits = skip_digits(unsigned_text, at);
  std::size_t fraction_digits = 0;
  if (at < unsigned_text.size() && unsigned_text[at] == '.') {
    ++at;
    fraction_digits = skip_digits(unsigned_text, at);
  }
  // Digits on one side of the point are enough: "1." and ".5" pass, a lone "." or ".e5" does not.
  if (integer_digits == 0 && fraction_digits == 0) {
    return false;
  }
  if (at < unsigned_text.size() && (unsigned_text[at] == 'e' || unsigned_text[at] == 'E')) {
    ++at;
    if (at < unsigned_text.size() && (unsigned_text[at] == '-' || unsigned_text[at] == '+')) {
      ++at;
    }
    if (skip_digits(unsigned_text, at) == 0) {
      return false;
    }
  }
  return at == unsigned_text.size();
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, text) != words.end();
}

// Tries the integer forms before the float form, so "12" becomes an integer and not 12.0. "0o17"
// gives 15, "0x1F" gives 31, and "007" is decimal 7. An octal or hexadecimal number too wide for
// 64 bits matches no float form either, so it gives nothing and the scalar stays text.
std::optional<Json> core_number(std::string_view text) {
  if (text.starts_with("0o") && non_empty_all_of(text.substr(2), is_octal_digit)) {
    if (auto value = parse_int<std::uint64_t>(text.substr(2), 8)) {
      return Json(*value);
    }
  } else if (text.starts_with("0x") && non_empty_all_of(text.substr(2), is_hex_digit)) {
    if (auto value = parse_int<std::uint64_t>(text.substr(2), 16)) {
      return Json(*value);
    }
  } else if (non_empty_all_of(without_sign(text), is_digit)) {
    // The digit test has passed, so the text is not empty and front() is valid.
    const std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    // The sign chooses the type: negative numbers are kept as signed, all others as unsigned,
    // which leaves room for values up to 18446744073709551615. One more than that fails here and
    // becomes a float below.
    if (digits.front() == '-') {
      if (auto value = parse_int<std::int64_t>(digits, 10)) {
        return Json(*value);
      }
    } else if (auto value = parse_int<std::uint64_t>(digits, 10)) {
      return Json(*value);
    }
  }
  // Integers too wide for 64 bits end up here as floats, as they would in JSON.
  if (is_decimal_float(text)) {
    const std::string_view number = text.front() == '+' ? text.substr(1) : text;
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (end == number.data() + number.size() &&
        (error == std::errc{} || error == std::errc::result_out_of_range)) {
      return Json(error == std::errc{} ? value : std::copysign(std::numeric_limits<double>::infinity(), value));
    }
    return std::nullopt;
  }
  // Infinity may carry a sign; the not-a-number words below are compared whole and may not.
  if (is_one_of(without_sign(text), {".inf", ".Inf", ".INF"})) {
    return Json(text.front() == '-' ? -std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::infinity());
  }
  if (is_one_of(text, {".nan", ".NaN", ".NAN"})) {
    return Json(std::numeric_limits<double>::quiet_NaN());
  }
  return std::nullopt;
}

// The scalar as an unsigned integer, or the error for `expected` ("u32", "u8").
Result<std::uint64_t> unsigned_value(const YAML::Node& node, const std::string& path, std::string_view expected) {
  const Json value = resolve_scalar(node);
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  // Reached by numbers written with a minus. "-0" is stored as signed zero and is accepted as 0,
  // while "-3" is refused with its value in the message. A float such as 3.0 is no integer and
  // gets the type error further down.
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) {
      return static_cast<std::uint64_t>(signed_value);
    }
    return std::unexpected(
        located(node, path, fmt::format("invalid value: integer `{}`, expected {}", signed_value, expected)));
  }
  return std::unexpected(located(node, path, common::json::invalid_type(value, expected)));
}

template <typename Narrow>
Result<Narrow> narrow_unsigned(const YAML::Node& node, const std::string& path, std::string_view expected) {
  auto wide = unsigned_value(node, path, expected);
  if (!wide) {
    return std::unexpected(wide.error());
  }
  // Compared before the cast, which would wrap silently: for u8, 300 would turn into 44.
  if (*wide > std::numeric_limits<Narrow>::max()) {
    return std::unexpected(
        located(node, path, fmt::format("invalid value: integer `{}`, expected {}", *wide, expected)));
  }
  return static_cast<Narrow>(*wide);
}

// Follows a document's parse events only to learn where the document starts.
class DocumentStart final : public YAML::EventHandler {
 public:
  // Stays null until the parser reports a document. The other handlers are empty because the base
  // class requires them all.
  YAML::Mark mark = YAML::Mark::null_mark();

  void OnDocumentStart(const YAML::Mark& at) override { mark = at; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

}  // namespace

// Text without any document yields a null node, which Record::open takes as a mapping with no
// fields. Exceptions of yaml-cpp end here and become error texts.
Result<YAML::Node> load_single_document(std::string_view text) {
  try {
    // Count the documents first, without building them: at most a second one (which is refused) and a
    // third, which only tells a stuck parser from a real second document.
    std::istringstream stream{std::string(text)};
    YAML::Parser parser(stream);
    std::vector<YAML::Mark> starts;
    while (starts.size() < 3) {
      DocumentStart document;
      if (!parser.HandleNextDocument(document)) {
        break;
      }
      // yaml-cpp makes an empty document of a token that begins no node (a stray ","), without consuming
      // it, so every further document starts at the same place: `LoadAll` would never return.
      if (!starts.empty() && document.mark.pos == starts.back().pos) {
        return std::unexpected(with_position("did not find expected node content", document.mark));
      }
      starts.push_back(document.mark);
    }
    if (starts.size() > 1) {
      return std::unexpected(
          with_position("deserializing from YAML containing more than one document is not supported", starts[1]));
    }
    // The counting pass built no nodes, so the text is parsed a second time here.
    return starts.empty() ? YAML::Node() : YAML::Load(std::string(text));
  } catch (const YAML::Exception& error) {
    return std::unexpected(with_position(error.msg, error.mark));
  }
}

// With index_path this builds paths such as "rules[2].name". The top level has an empty path, and
// its fields get no leading dot.
std::string field_path(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

std::string index_path(std::string_view parent, std::size_t index) { return fmt::format("{}[{}]", parent, index); }

std::string located(const YAML::Node& node, std::string_view path, std::string_view message) {
  const std::string text = path.empty() ? std::string(message) : fmt::format("{}: {}", path, message);
  return with_position(text, node.Mark());
}

// Sequences and mappings come back empty: callers need only their kind, for the type error, and
// must not look for contents here. A scalar that matches neither a boolean nor a number form is
// returned as its text.
Json resolve_scalar(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence:
      return Json::array();
    case YAML::NodeType::Map:
      return Json::object();
    case YAML::NodeType::Scalar:
      break;
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
  }
  const std::string& text = node.Scalar();
  if (!resolvable(node) || text.empty()) {
    return text;
  }
  if (auto flag = core_bool(text)) {
    return *flag;
  }
  if (auto number = core_number(text)) {
    return *number;
  }
  return text;
}

// Takes the characters as written and not the resolved value, so an unquoted 1.10 keeps its final
// zero and true reads as "true". A null, such as a key with nothing after it, reads as the empty
// string.
std::optional<std::string> scalar_text(const YAML::Node& node) {
  if (node.IsNull()) {
    return std::string();
  }
  if (node.IsScalar()) {
    return node.Scalar();
  }
  return std::nullopt;
}

Result<std::string> read_text(const YAML::Node& node, const std::string& path) {
  if (auto text = scalar_text(node)) {
    return std::move(*text);
  }
  return std::unexpected(located(node, path, common::json::invalid_type(resolve_scalar(node), "a string")));
}

Result<std::vector<std::string>> read_text_list(const YAML::Node& node, const std::string& path) {
  return read_list(node, path, read_text);
}

// Integers are accepted too, so 1 reads as 1.0. Quoted numbers are text and are refused.
Result<float> read_f32(const YAML::Node& node, const std::string& path) {
  const Json value = resolve_scalar(node);
  if (!value.is_number()) {
    return std::unexpected(located(node, path, common::json::invalid_type(value, "f32")));
  }
  const auto narrowed = static_cast<float>(value.get<double>());
  // A confidence of NaN or infinity would break every comparison made with it.
  if (!std::isfinite(narrowed)) {
    return std::unexpected(located(
        node, path,
        fmt::format("invalid value: {}, expected a finite f32", common::json::describe_unexpected(value))));
  }
  return narrowed;
}

Result<std::uint32_t> read_u32(const YAML::Node& node, const std::string& path) {
  return narrow_unsigned<std::uint32_t>(node, path, "u32");
}

Result<std::uint8_t> read_u8(const YAML::Node& node, const std::string& path) {
  return narrow_unsigned<std::uint8_t>(node, path, "u8");
}

// Matches the mapping's keys against the shape's field names. Unknown keys are ignored, even when
// repeated; a known field given twice is an error placed at its second key. Missing fields are no
// error here: their slots stay empty.
Result<Record> Record::open(const YAML::Node& node, std::string path, Shape shape) {
  // Slot i belongs to field i of the shape. An empty slot means the key is absent, which differs
  // from a key that is present with a null value.
  std::vector<std::optional<YAML::Node>> values(shape.fields.size());
  if (node.IsNull()) {
    return Record(node, std::move(path), shape, std::move(values));
  }
  if (!node.IsMap()) {
    return std::unexpected(
        located(node, path,
                common::json::invalid_type(resolve_scalar(node), fmt::format("struct {}", shape.struct_name))));
  }
  for (const auto& pair : node) {
    const auto key = scalar_text(pair.first);
    if (!key) {
      continue;  // a sequence or mapping as key names no field
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (shape.fields[i] != *key) {
        continue;
      }
      if (values[i]) {
        return std::unexpected(located(pair.first, path, common::json::duplicate_field(*key)));
      }
      // The slot is known to be empty here, so this constructs a new handle to the value.
      // Assigning to an existing YAML::Node would instead redirect that node within its document.
      values[i] = pair.second;
      break;
    }
  }
  return Record(node, std::move(path), shape, std::move(values));
}

// Null means that the field is absent or that the shape has no such name; a field written with a
// null value still gives a node. The pointer leads into this record's own slots and must not
// outlive it.
const YAML::Node* Record::find(std::string_view name) const {
  for (std::size_t i = 0; i < shape_.fields.size(); ++i) {
    if (shape_.fields[i] == name) {
      return values_[i] ? &*values_[i] : nullptr;
    }
  }
  return nullptr;
}

}  // namespace talvoro::adapters::yaml
