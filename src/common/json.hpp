#pragma once

// JSON conventions of this code base.
// - Records are written as `Json` (an ordered object), so keys keep the order the record lists them in.
// - Text from outside is parsed with `parse_strict` or `parse_record` (json_record.hpp), never with the
//   library's parser: they refuse a key given twice in one object ("duplicate field `x`"), which the
//   library would silently keep the last of, a NUL byte and nesting too deep to walk safely.
// - Records are read with `RecordReader`, which reports "missing field `x`", skips unknown keys and,
//   where a record allows it, takes the array form (the fields in declaration order).
// - 32-bit floats are written through `float_json` so that 0.9f prints as 0.9.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/enum_words.hpp"

namespace talvoro::common::json {

using Json = nlohmann::ordered_json;

// Parses text from outside (json_outside.hpp), refusing duplicate keys at any depth, invalid UTF-8, NUL
// bytes anywhere and nesting deeper than a few hundred levels. The library's own error texts quote the
// text around the fault; `parse_record` is the reader whose errors never do.
std::expected<Json, std::string> parse_strict(std::string_view text);

// Compact text; invalid UTF-8 inside strings is replaced, never thrown.
std::string dump(const Json& value);

// The JSON number that prints as the shortest decimal form of a 32-bit float.
Json float_json(float value);

// serde-style description of a value's type, for "invalid type: {}, expected {}" texts.
std::string describe_unexpected(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view word, std::span<const std::string_view> accepted);

// Leaf readers.
std::expected<std::string, std::string> read_string(const Json& value);
std::expected<bool, std::string> read_bool(const Json& value);
std::expected<std::uint64_t, std::string> read_u64(const Json& value);
std::expected<std::int64_t, std::string> read_i64(const Json& value);
std::expected<std::uint8_t, std::string> read_u8(const Json& value);
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value);

// A JSON array read item by item with `read_item`; the first failing item's error is returned.
template <typename Reader>
auto read_list(const Json& value, Reader read_item)
    -> std::expected<std::vector<typename decltype(read_item(std::declval<const Json&>()))::value_type>, std::string> {
  using Item = typename decltype(read_item(std::declval<const Json&>()))::value_type;
  if (!value.is_array()) {
    return std::unexpected(invalid_type(value, "a sequence"));
  }
  std::vector<Item> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto item = read_item(element);
    if (!item) {
      return std::unexpected(std::move(item.error()));
    }
    out.push_back(std::move(*item));
  }
  return out;
}

template <WordEnum E>
std::expected<E, std::string> read_word(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "a variant word"));
  }
  const auto& word = value.get_ref<const std::string&>();
  if (auto parsed = from_word<E>(word)) {
    return *parsed;
  }
  return std::unexpected(unknown_variant(word, EnumWords<E>::words));
}

template <WordEnum E>
Json word_json(E value) {
  return std::string(to_word(value));
}

template <WordEnum E>
Json optional_word_json(const std::optional<E>& value) {
  return value ? word_json(*value) : Json(nullptr);
}

template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Field access for one record, from an object (by key) or, when allowed, an array (by position).
class RecordReader {
 public:
  struct Shape {
    std::string_view struct_name;  // e.g. "ResultCardLongOrganize"
    std::size_t field_count;       // for the array form's length check
    bool accept_array;
    // The array form may stop after its first element; the missing fields read as absent. An empty array
    // still fails, and a longer one fails with "invalid length N, expected fewer elements in array".
    bool array_may_end_early = false;
  };

  // Fails with "invalid type: …, expected struct X" when the value is neither form, and with
  // "invalid length N, expected struct X with M elements" for a short array.
  static std::expected<RecordReader, std::string> open(const Json& value, Shape shape);

  // The field's value, or nullptr when it is absent. `index` is its position in the array form.
  const Json* find(std::string_view name, std::size_t index) const;

  // Required field: absent fails with "missing field `name`".
  template <typename Reader>
  auto required(std::string_view name, std::size_t index, Reader read) const
      -> std::expected<typename decltype(read(std::declval<const Json&>()))::value_type, std::string> {
    const Json* field = find(name, index);
    if (field == nullptr) {
      return std::unexpected(missing_field(name));
    }
    return read(*field);
  }

  // Optional field: absent or null gives nullopt.
  template <typename Reader>
  auto optional(std::string_view name, std::size_t index, Reader read) const
      -> std::expected<std::optional<typename decltype(read(std::declval<const Json&>()))::value_type>,
                       std::string> {
    using Value = typename decltype(read(std::declval<const Json&>()))::value_type;
    const Json* field = find(name, index);
    if (field == nullptr || field->is_null()) {
      return std::optional<Value>{};
    }
    auto value = read(*field);
    if (!value) {
      return std::unexpected(value.error());
    }
    return std::optional<Value>{std::move(*value)};
  }

 private:
  RecordReader(const Json& value, std::size_t array_size) : value_(&value), array_size_(array_size) {}

  const Json* value_;
  std::size_t array_size_;  // 0 for the object form
};

}  // namespace talvoro::common::json
