/*
 * Turns fields of a parsed JSON request into typed values, or into an error text that names the
 * field. Each lookup goes through `find_field`; texts, reals, 64-bit numbers and flags then pass
 * the one kind check in `optional_of`, while pixel sizes and lists check their own. The readers of
 * required fields call the optional ones and refuse an absent value. A list of monitors is built
 * entry by entry through `monitor_of`, and the first bad field ends the reading. The calls share
 * no state, and the request is only read.
 */
#include "framework/bridge/bridge_fields.hpp"

#include <limits>

#include <fmt/format.h>

namespace talvoro::framework {
namespace {

using common::json::Json;

// The field at `key`; none when it is missing (an object that is no object has no fields).
const Json* find_field(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto found = object.find(key);
  // Points into `object`, so it holds only while that object lives unchanged. A field holding JSON
  // null is found, not missing, so the kind checks of the callers refuse it.
  return found == object.end() ? nullptr : &*found;
}

std::string must_be(std::string_view name, std::string_view what) { return fmt::format("`{}` must be {}", name, what); }

// The readers below take the field's `key` in `object` and the `name` their error texts give it.

// The field as a `T` when it is there and `is_kind`; none when it is missing; else `name` must be `what`.
template <typename T>
std::expected<std::optional<T>, std::string> optional_of(const Json& object, std::string_view key,
                                                         std::string_view name, bool (Json::*is_kind)() const,
                                                         std::string_view what) {
  const Json* field = find_field(object, key);
  if (field == nullptr) {
    return std::optional<T>();
  }
  // The kind is checked before `get`, which throws on a wrong type and converts between number
  // types: -1 read as unsigned would wrap.
  if (!(field->*is_kind)()) {
    return std::unexpected(must_be(name, what));
  }
  return field->get<T>();
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, std::string_view key,
                                                                     std::string_view name) {
  return optional_of<std::string>(object, key, name, &Json::is_string, "a text");
}

std::expected<std::optional<double>, std::string> optional_real(const Json& object, std::string_view key,
                                                                std::string_view name) {
  // `is_number` takes integers as well as fractions, so 2 is read as 2.0.
  return optional_of<double>(object, key, name, &Json::is_number, "a number");
}

std::expected<std::uint32_t, std::string> pixels(const Json& object, std::string_view key, std::string_view name) {
  const Json* field = find_field(object, key);
  // Only an integer the JSON holds as unsigned: a negative one would wrap, a fraction or one past 32
  // bits would not convert.
  if (field == nullptr || !field->is_number_unsigned() ||
      field->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    // A missing size ends here too, as it has no default. 0 and 4294967295 pass, 4294967296 does
    // not.
    return std::unexpected(must_be(name, "a whole number of pixels from 0 to 4294967295"));
  }
  return static_cast<std::uint32_t>(field->get<std::uint64_t>());
}

std::expected<Monitor, std::string> monitor_of(const Json& screen, std::string_view key, std::size_t index) {
  // Gives the path for error texts: key `monitors`, index 1 and field `width` make
  // `monitors[1].width`.
  const auto name_of = [&](std::string_view field) { return fmt::format("{}[{}].{}", key, index, field); };
  const auto name = optional_text(screen, "name", name_of("name"));
  if (!name) {
    return std::unexpected(name.error());
  }
  const auto width = pixels(screen, "width", name_of("width"));
  if (!width) {
    return std::unexpected(width.error());
  }
  const auto height = pixels(screen, "height", name_of("height"));
  if (!height) {
    return std::unexpected(height.error());
  }
  const auto scale = optional_real(screen, "scale", name_of("scale"));
  // A wrong kind is tested first, since `scale->` needs a value. A missing scale counts as 1.0 and
  // passes; 0 and -2 are refused.
  if (!scale || scale->value_or(1.0) <= 0) {
    // Sizes are divided by the scale.
    return std::unexpected(must_be(name_of("scale"), "a positive number"));
  }
  const auto x = optional_real(screen, "x", name_of("x"));
  if (!x) {
    return std::unexpected(x.error());
  }
  const auto y = optional_real(screen, "y", name_of("y"));
  if (!y) {
    return std::unexpected(y.error());
  }
  return Monitor{name->value_or(""), *width, *height, scale->value_or(1.0),
                 LogicalPosition{x->value_or(0.0), y->value_or(0.0)}};
}

}  // namespace

std::expected<std::string, std::string> text_field(const Json& request, std::string_view key) {
  auto text = optional_text_field(request, key);
  // The first test catches a wrong kind, the second a missing field; both get the same text. An
  // empty text is present and passes.
  if (!text || !*text) {
    return std::unexpected(must_be(key, "a text"));
  }
  return std::move(**text);
}

std::expected<std::optional<std::string>, std::string> optional_text_field(const Json& request, std::string_view key) {
  return optional_text(request, key, key);
}

std::expected<std::uint64_t, std::string> number_field(const Json& request, std::string_view key) {
  const auto number = optional_number_field(request, key);
  // `!*number` asks whether the field is there, not whether it is zero, so 0 is accepted.
  if (!number || !*number) {
    return std::unexpected(must_be(key, "a non-negative integer"));
  }
  return **number;
}

std::expected<std::optional<std::uint64_t>, std::string> optional_number_field(const Json& request,
                                                                               std::string_view key) {
  return optional_of<std::uint64_t>(request, key, key, &Json::is_number_unsigned, "a non-negative integer");
}

std::expected<std::optional<bool>, std::string> optional_flag_field(const Json& request, std::string_view key) {
  return optional_of<bool>(request, key, key, &Json::is_boolean, "true or false");
}

std::expected<std::vector<std::string>, std::string> texts_field(const Json& request, std::string_view key) {
  std::vector<std::string> texts;
  const Json* field = find_field(request, key);
  if (field == nullptr) {
    return texts;
  }
  if (!field->is_array()) {
    return std::unexpected(must_be(key, "a list of texts"));
  }
  for (const Json& item : *field) {
    if (!item.is_string()) {
      // One wrong item refuses the whole list; the texts gathered so far are dropped.
      return std::unexpected(must_be(key, "a list of texts"));
    }
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::expected<std::vector<Monitor>, std::string> monitors_field(const Json& request, std::string_view key) {
  std::vector<Monitor> monitors;
  const Json* field = find_field(request, key);
  if (field == nullptr) {
    return monitors;
  }
  if (!field->is_array()) {
    return std::unexpected(must_be(key, "a list of monitors"));
  }
  for (const Json& screen : *field) {
    // Without this check an entry such as 5 would seem to have no fields, and the error would
    // blame its missing width.
    if (!screen.is_object()) {
      return std::unexpected(must_be(key, "a list of monitors"));
    }
    // The size equals the entry's index, because every earlier entry was appended or ended the
    // call.
    auto monitor = monitor_of(screen, key, monitors.size());
    if (!monitor) {
      return std::unexpected(monitor.error());
    }
    monitors.push_back(std::move(*monitor));
  }
  return monitors;
}

}  // namespace talvoro::framework
