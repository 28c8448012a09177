#pragma once

// The JSON form of bindings, used for the stored preference and every page exchange:
//   {"bindings": [{"input": {"keyboard": {"primary": "right_alt", "secondary": null}}, "role": "speak"},
//                 {"input": {"mouse": "x_button1"}, "role": "ask"},
//                 {"input": {"hardware": 3}, "role": "translate"}]}
// Keys and roles are read from their exact lower-case words only; unknown object keys are skipped;
// a missing or null "secondary" means none.

#include <expected>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "core/input_bindings/input_bindings.hpp"

namespace talvoro::core {

common::json::Json to_json(const KeyChord& chord);
common::json::Json to_json(const PhysicalInput& input);
common::json::Json to_json(const Binding& binding);
common::json::Json to_json(const InputBindings& bindings);

std::expected<KeyChord, std::string> read_key_chord(const common::json::Json& value);
std::expected<PhysicalInput, std::string> read_physical_input(const common::json::Json& value);
std::expected<Binding, std::string> read_binding(const common::json::Json& value);
std::expected<InputBindings, std::string> read_input_bindings(const common::json::Json& value);

// Parses the text (refusing duplicate keys) and reads the bindings; does not validate them.
std::expected<InputBindings, std::string> parse_input_bindings(std::string_view text);

}  // namespace talvoro::core
