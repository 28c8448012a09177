/*
 * Turns a page's JSON arguments into typed values in the order a command declares them, or into a
 * single error text. `decode_arguments` looks up each key and refuses a required one that is
 * absent; `read_argument` then picks the reader for the declared type. A reader gives back a value
 * or a detail text, and `decode_arguments` wraps that detail with the key and the command. The
 * result is matched by position: value i belongs to declared argument i.
 */
#include "app/commands/command_arguments.hpp"

#include <limits>

#include <fmt/format.h>

#include "app/tray_popup/tray_popup_state.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;

// Lifts a reader's own result type into the variant and passes its error text on unchanged; T has
// to be one of the alternatives of `ArgValue`.
template <typename T>
std::expected<ArgValue, std::string> as_value(std::expected<T, std::string> read) {
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return ArgValue(std::move(*read));
}

// Absent and null give none; anything else is read as the value type.
template <typename Reader>
auto read_optional(const Json* value, Reader read) -> std::expected<ArgValue, std::string> {
  using T = typename decltype(read(std::declval<const Json&>()))::value_type;
  // The empty optional carries the reader's own type, so the variant holds the very alternative
  // that the matching accessor asks for later.
  if (value == nullptr || value->is_null()) {
    return ArgValue(std::optional<T>{});
  }
  auto read_value = read(*value);
  if (!read_value) {
    return std::unexpected(std::move(read_value.error()));
  }
  return ArgValue(std::optional<T>(std::move(*read_value)));
}

// Accepts 0 to 4294967295. 4294967296 and -1 are refused as invalid values, 7.5 as the wrong type.
std::expected<std::uint32_t, std::string> read_u32(const Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    // An unsigned number also counts as an integer here, so the sign is read only from a signed
    // one; a huge unsigned value read as int64 could look negative.
    const bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    if (negative || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(fmt::format("invalid value: {}, expected u32", common::json::describe_unexpected(value)));
    }
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  return std::unexpected(common::json::invalid_type(value, "u32"));
}

// Whole numbers pass as well: 300 is read as 300.0.
std::expected<double, std::string> read_f64(const Json& value) {
  if (!value.is_number()) {
    return std::unexpected(common::json::invalid_type(value, "f64"));
  }
  return value.get<double>();
}

std::expected<std::string, std::string> read_main_window_action(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(common::json::invalid_type(value, "a variant word"));
  }
  const auto& word = value.get_ref<const std::string&>();
  // The lookup only tests the word; the result stays a string, which a body reads with `text`.
  if (tray_popup::action_of_word(word)) {
    return word;
  }
  return std::unexpected(common::json::unknown_variant(word, tray_popup::kMainWindowActionWords));
}

// `value` is null when the key is absent; only the optional types accept that.
std::expected<ArgValue, std::string> read_argument(ArgType type, const Json* value) {
  // The optional types are handled first because `value` may be null for them; the second switch
  // dereferences it untested.
  switch (type) {
    case ArgType::OptionalText:
      return read_optional(value, common::json::read_string);
    case ArgType::OptionalU64:
      return read_optional(value, common::json::read_u64);
    case ArgType::OptionalBool:
      return read_optional(value, common::json::read_bool);
    default:
      break;
  }
  switch (type) {
    case ArgType::Text:
      return as_value(common::json::read_string(*value));
    case ArgType::I64:
      return as_value(common::json::read_i64(*value));
    case ArgType::U32:
      return as_value(read_u32(*value));
    case ArgType::U64:
      return as_value(common::json::read_u64(*value));
    case ArgType::F64:
      return as_value(read_f64(*value));
    case ArgType::Bool:
      return as_value(common::json::read_bool(*value));
    case ArgType::TextList:
      return as_value(common::json::read_string_list(*value));
    case ArgType::DictionaryEntryInput:
      return as_value(core::read_user_dictionary_entry_input(*value));
    case ArgType::MainWindowAction:
      return as_value(read_main_window_action(*value));
    case ArgType::OptionalText:
    case ArgType::OptionalU64:
    case ArgType::OptionalBool:
      break;
  }
  return std::unexpected(std::string("unknown argument type"));
}

// Has to agree with the first switch of `read_argument`: a type named only here would reach the
// second switch with a null pointer when its key is absent.
bool is_optional(ArgType type) {
  return type == ArgType::OptionalText || type == ArgType::OptionalU64 || type == ArgType::OptionalBool;
}

}  // namespace

std::expected<std::vector<ArgValue>, std::string> decode_arguments(std::string_view command, const PageArgs& args,
                                                                   const framework::PageArguments& arguments) {
  std::vector<ArgValue> values;
  // With nothing to look up, any payload is accepted, a bytes one included.
  if (args.size() == 0) {
    return values;
  }
  values.reserve(args.size());
  const auto* object = std::get_if<Json>(&arguments);
  for (const PageArg& arg : args) {
    const auto invalid = [&](std::string_view detail) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, command, detail));
    };
    if (object == nullptr) {
      return invalid(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                 command, arg.key));
    }
    // Stays null for JSON that is not an object, so such a payload lacks every key: a required
    // argument fails and an optional one reads as none.
    const Json* value = nullptr;
    if (object->is_object()) {
      if (const auto found = object->find(arg.key); found != object->end()) {
        value = &*found;
      }
    }
    if (value == nullptr && !is_optional(arg.type)) {
      return invalid(fmt::format("command {} missing required key {}", command, arg.key));
    }
    auto decoded = read_argument(arg.type, value);
    if (!decoded) {
      return invalid(decoded.error());
    }
    values.push_back(std::move(*decoded));
  }
  return values;
}

}  // namespace talvoro::app::commands
