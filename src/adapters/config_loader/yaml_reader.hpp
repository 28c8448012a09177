#pragma once

// Strict reading of configuration records from YAML, on top of yaml-cpp's node tree.
//
// yaml-cpp accepts more than our files may hold, so the rules live here:
// - one document per file (yaml-cpp's `Load` would silently drop a second one, and its `LoadAll` never
//   returns on a stray ",");
// - a record field given twice is refused (yaml-cpp keeps both pairs of a mapping); keys the record does
//   not name are skipped, duplicates among them included;
// - numbers are plain (unquoted) scalars resolved by the YAML 1.2 core schema; a quoted "5" is text;
//   they are matched by hand, not by a regex, so a number of any length reads in bounded stack;
// - integers are range-checked by us: yaml-cpp would read an 8-bit field as a character;
// - a key given no value reads as empty text, an empty list or a record with no keys.
// Every error names where it happened: "processes[1].domain: … at line 4 column 13".

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/enum_words.hpp"
#include "common/json.hpp"

namespace talvoro::adapters::yaml {

template <typename T>
using Result = std::expected<T, std::string>;

// The single document of `text`; an empty file, or one of only comments, is a null node (a mapping
// with no keys to the record readers).
Result<YAML::Node> load_single_document(std::string_view text);

// Paths of values inside a file, for error texts.
std::string field_path(std::string_view parent, std::string_view key);
std::string index_path(std::string_view parent, std::size_t index);

// "{path}: {message} at line L column C"; the parts that are unknown are left out.
std::string located(const YAML::Node& node, std::string_view path, std::string_view message);

// The value a scalar stands for under the YAML 1.2 core schema (null, boolean, integer, float or
// string; quoted scalars are always strings). Sequences and mappings give an empty array or object,
// enough to describe them in an error.
common::json::Json resolve_scalar(const YAML::Node& node);

// Leaf readers: the value, or an error located at `path`.
Result<std::string> read_text(const YAML::Node& node, const std::string& path);
Result<std::vector<std::string>> read_text_list(const YAML::Node& node, const std::string& path);
Result<float> read_f32(const YAML::Node& node, const std::string& path);
Result<std::uint32_t> read_u32(const YAML::Node& node, const std::string& path);
Result<std::uint8_t> read_u8(const YAML::Node& node, const std::string& path);

// A scalar's text (null reads as empty); what text fields and variant words are made of.
std::optional<std::string> scalar_text(const YAML::Node& node);

template <common::WordEnum E>
Result<E> read_word(const YAML::Node& node, const std::string& path) {
  const auto word = scalar_text(node);
  if (!word) {
    return std::unexpected(
        located(node, path, common::json::invalid_type(resolve_scalar(node), "variant identifier")));
  }
  if (auto parsed = common::from_word<E>(*word)) {
    return *parsed;
  }
  return std::unexpected(located(node, path, common::json::unknown_variant(*word, common::EnumWords<E>::words)));
}

// A sequence read element by element; no value reads as an empty list.
template <typename ReadItem>
auto read_list(const YAML::Node& node, const std::string& path, ReadItem read_item)
    -> Result<std::vector<typename decltype(read_item(node, path))::value_type>> {
  using Item = typename decltype(read_item(node, path))::value_type;
  std::vector<Item> items;
  if (node.IsNull()) {
    return items;
  }
  if (!node.IsSequence()) {
    return std::unexpected(located(node, path, common::json::invalid_type(resolve_scalar(node), "a sequence")));
  }
  items.reserve(node.size());
  std::size_t index = 0;
  for (const YAML::Node& element : node) {
    auto item = read_item(element, index_path(path, index));
    if (!item) {
      return std::unexpected(item.error());
    }
    items.push_back(std::move(*item));
    ++index;
  }
  return items;
}

// `read_list` with `read_item` bound, for a record field that holds a list of records.
template <typename ReadItem>
auto list_of(ReadItem read_item) {
  return [read_item](const YAML::Node& node, const std::string& path) { return read_list(node, path, read_item); };
}

// A mapping from text keys to values read by `read_value`; a key given twice keeps its later value
// (these are data keys, not record fields). No value reads as an empty map.
template <typename ReadValue>
auto read_text_map(const YAML::Node& node, const std::string& path, ReadValue read_value)
    -> Result<std::map<std::string, typename decltype(read_value(node, path))::value_type>> {
  using Value = typename decltype(read_value(node, path))::value_type;
  std::map<std::string, Value> values;
  if (node.IsNull()) {
    return values;
  }
  if (!node.IsMap()) {
    return std::unexpected(located(node, path, common::json::invalid_type(resolve_scalar(node), "a map")));
  }
  for (const auto& pair : node) {
    auto key = read_text(pair.first, path);
    if (!key) {
      return std::unexpected(key.error());
    }
    auto value = read_value(pair.second, field_path(path, *key));
    if (!value) {
      return std::unexpected(value.error());
    }
    values.insert_or_assign(std::move(*key), std::move(*value));
  }
  return values;
}

// The fields of one record, read into a value field by field. Opening checks the value's type and
// refuses a named field given twice; the first failed field is kept and later reads are skipped, so a
// reader fills its record and then asks `finish` for the value or the first error.
class Record {
 public:
  struct Shape {
    std::string_view struct_name;              // e.g. "ProcessMapEntry"
    std::span<const std::string_view> fields;  // the keys the record names
  };

  static Result<Record> open(const YAML::Node& node, std::string path, Shape shape);

  // Required field: absent fails with "missing field `name`".
  template <typename Read, typename T>
  void required(std::string_view name, Read read, T& out) {
    if (error_) {
      return;
    }
    const YAML::Node* field = find(name);
    if (field == nullptr) {
      error_ = located(node_, path_, common::json::missing_field(name));
      return;
    }
    store(read(*field, field_path(path_, name)), out);
  }

  // Optional field: absent leaves `out` as it is (its default).
  template <typename Read, typename T>
  void optional(std::string_view name, Read read, T& out) {
    if (error_) {
      return;
    }
    if (const YAML::Node* field = find(name)) {
      store(read(*field, field_path(path_, name)), out);
    }
  }

  template <typename T>
  Result<T> finish(T value) const {
    if (error_) {
      return std::unexpected(*error_);
    }
    return value;
  }

 private:
  Record(YAML::Node node, std::string path, Shape shape, std::vector<std::optional<YAML::Node>> values)
      : node_(std::move(node)), path_(std::move(path)), shape_(shape), values_(std::move(values)) {}

  const YAML::Node* find(std::string_view name) const;

  template <typename T>
  void store(Result<T>&& value, T& out) {
    if (value) {
      out = std::move(*value);
    } else {
      error_ = std::move(value.error());
    }
  }

  YAML::Node node_;
  std::string path_;
  Shape shape_;
  std::vector<std::optional<YAML::Node>> values_;  // one slot per field of the shape
  std::optional<std::string> error_;
};

}  // namespace talvoro::adapters::yaml
