/*
 * Converts bindings to and from JSON with one writer and one reader per nesting level: list,
 * binding, physical input, chord. Each level calls the one below it. Readers return the value or
 * an error text, and stop at the first failure, which they hand up to their caller. Only the shape
 * and the words are checked here; whether the bindings obey the trigger rules is left to
 * `validate()`.
 */
#include "core/input_bindings/input_bindings_json.hpp"

#include <array>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace talvoro::core {

namespace json = common::json;

namespace {

// The tags of the externally tagged physical input, in variant order.
constexpr std::array<std::string_view, 3> kInputTags{"keyboard", "mouse", "hardware"};

}  // namespace

json::Json to_json(const KeyChord& chord) {
  json::Json out;
  out["primary"] = json::word_json(chord.primary);
  // The key is written even when the chord has no second key.
  out["secondary"] = json::optional_word_json(chord.secondary);
  return out;
}

json::Json to_json(const PhysicalInput& input) {
  json::Json out;
  // The variant's index picks the tag, so the tag table must follow the order of the alternatives:
  // a mouse button has index 1 and becomes "mouse".
  const std::string tag(kInputTags[input.value.index()]);
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, KeyChord>) {
          out[tag] = to_json(value);
        } else if constexpr (std::is_same_v<T, MouseButton>) {
          out[tag] = json::word_json(value);
        } else {
          out[tag] = value.id;
        }
      },
      input.value);
  return out;
}

json::Json to_json(const Binding& binding) {
  json::Json out;
  out["input"] = to_json(binding.input);
  out["role"] = json::word_json(binding.role);
  return out;
}

json::Json to_json(const InputBindings& bindings) {
  // Started as an explicit array so that an empty list is still written as an array.
  json::Json list = json::Json::array();
  for (const Binding& binding : bindings.bindings) {
    list.push_back(to_json(binding));
  }
  json::Json out;
  out["bindings"] = std::move(list);
  return out;
}

std::expected<KeyChord, std::string> read_key_chord(const json::Json& value) {
  auto reader = json::RecordReader::open(value, {.struct_name = "KeyChord", .field_count = 2, .accept_array = false});
  if (!reader) {
    return std::unexpected(reader.error());
  }
  auto primary = reader->required("primary", 0, json::read_word<KeyboardKey>);
  if (!primary) {
    return std::unexpected(primary.error());
  }
  auto secondary = reader->optional("secondary", 1, json::read_word<KeyboardKey>);
  if (!secondary) {
    return std::unexpected(secondary.error());
  }
  // Dereferencing only unwraps the expected; the secondary inside is itself an optional, so an
  // absent one stays absent. A chord whose two keys are equal is accepted here and refused by
  // validation as `InvalidChord`.
  return KeyChord{*primary, *secondary};
}

std::expected<PhysicalInput, std::string> read_physical_input(const json::Json& value) {
  if (!value.is_object()) {
    return std::unexpected(json::invalid_type(value, "enum PhysicalInput"));
  }
  // Refuses both an empty object and one with two tags, which would be ambiguous. It also
  // guarantees that `begin()` below points at an entry.
  if (value.size() != 1) {
    return std::unexpected("invalid value: map, expected map with a single key");
  }
  // Read the single entry through an iterator: a structured binding over `items()` refers into a
  // temporary proxy that is gone before the tag is compared.
  const auto entry = value.begin();
  const std::string& tag = entry.key();
  const json::Json& content = entry.value();
  if (tag == kInputTags[0]) {
    auto chord = read_key_chord(content);
    if (!chord) {
      return std::unexpected(chord.error());
    }
    return PhysicalInput{*chord};
  }
  if (tag == kInputTags[1]) {
    auto button = json::read_word<MouseButton>(content);
    if (!button) {
      return std::unexpected(button.error());
    }
    return PhysicalInput::mouse(*button);
  }
  if (tag == kInputTags[2]) {
    auto id = json::read_u8(content);
    if (!id) {
      return std::unexpected(id.error());
    }
    return PhysicalInput::hardware(*id);
  }
  // Tags are compared exactly, so "Mouse" ends up here just like an unknown word.
  return std::unexpected(json::unknown_variant(tag, kInputTags));
}

std::expected<Binding, std::string> read_binding(const json::Json& value) {
  auto reader = json::RecordReader::open(value, {.struct_name = "Binding", .field_count = 2, .accept_array = false});
  if (!reader) {
    return std::unexpected(reader.error());
  }
  auto input = reader->required("input", 0, read_physical_input);
  if (!input) {
    return std::unexpected(input.error());
  }
  auto role = reader->required("role", 1, json::read_word<LogicalRole>);
  if (!role) {
    return std::unexpected(role.error());
  }
  return Binding{std::move(*input), *role};
}

std::expected<InputBindings, std::string> read_input_bindings(const json::Json& value) {
  auto reader =
      json::RecordReader::open(value, {.struct_name = "InputBindings", .field_count = 1, .accept_array = false});
  if (!reader) {
    return std::unexpected(reader.error());
  }
  // The lambda adapts the list reader to the one-argument form used for fields and applies
  // `read_binding` to the elements.
  auto bindings = reader->required("bindings", 0,
                                   [](const json::Json& list) { return json::read_list(list, read_binding); });
  if (!bindings) {
    return std::unexpected(bindings.error());
  }
  return InputBindings{std::move(*bindings)};
}

std::expected<InputBindings, std::string> parse_input_bindings(std::string_view text) {
  // Repeated keys have to be refused while the text is parsed, because the readers after it work
  // on a finished value.
  auto value = json::parse_strict(text);
  if (!value) {
    return std::unexpected(value.error());
  }
  return read_input_bindings(*value);
}

}  // namespace talvoro::core
