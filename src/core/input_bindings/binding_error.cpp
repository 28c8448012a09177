/*
 * Turns a binding error, or an input it carries, into one line of text. The error overload takes
 * the kind's name from a table and lets a visitor render the payload; that visitor hands chords
 * and inputs to the other two overloads, so a chord reads the same at every depth.
 */
#include "core/input_bindings/binding_error.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace talvoro::core {
namespace {

// Indexed by `BindingErrorKind`.
constexpr std::array<std::string_view, 9> kKindNames{
    "DuplicateInput",
    "InvalidChord",
    "MissingSpeak",
    "KeyRoleConflict",
    "SpeakAskPrimaryConflict",
    "DisallowedTriggerKey",
    "ForbiddenSystemShortcut",
    "ReservedForTranslate",
    "TooManyBindings",
};

// Needs one overload per payload alternative, or `std::visit` below does not compile.
struct PayloadText {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const PhysicalInput& input) const { return debug_text(input); }
  std::string operator()(const KeyChord& chord) const { return debug_text(chord); }
  std::string operator()(KeyboardKey key) const { return std::string(common::variant_name(key)); }
  std::string operator()(LogicalRole role) const { return std::string(common::variant_name(role)); }
};

struct InputText {
  std::string operator()(const KeyChord& chord) const { return fmt::format("Keyboard({})", debug_text(chord)); }
  std::string operator()(MouseButton button) const {
    return fmt::format("Mouse({})", common::variant_name(button));
  }
  std::string operator()(HardwareButton button) const { return fmt::format("Hardware({})", button.id); }
};

}  // namespace

std::string debug_text(const KeyChord& chord) {
  const std::string secondary =
      chord.secondary ? fmt::format("Some({})", common::variant_name(*chord.secondary)) : std::string("None");
  // Doubled braces are fmt's escape for a literal brace.
  return fmt::format("KeyChord {{ primary: {}, secondary: {} }}", common::variant_name(chord.primary), secondary);
}

std::string debug_text(const PhysicalInput& input) { return std::visit(InputText{}, input.value); }

std::string debug_text(const BindingError& error) {
  // The index is not range-checked, so the table must keep the enum's order and length.
  const std::string_view kind = kKindNames[static_cast<std::size_t>(error.kind)];
  // A kind without payload is printed bare, with no empty parentheses after it.
  if (std::holds_alternative<std::monostate>(error.payload)) {
    return std::string(kind);
  }
  return fmt::format("{}({})", kind, std::visit(PayloadText{}, error.payload));
}

}  // namespace talvoro::core
