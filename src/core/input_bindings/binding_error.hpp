#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/input_bindings/binding.hpp"

namespace talvoro::core {

// Why a list of bindings was refused. `SpeakAskPrimaryConflict` and `ForbiddenSystemShortcut` are
// part of the vocabulary the pages and stored texts know, but no rule here produces them.
enum class BindingErrorKind : std::uint8_t {
  DuplicateInput,           // payload: PhysicalInput
  InvalidChord,             // payload: KeyChord
  MissingSpeak,             // no payload
  KeyRoleConflict,          // payload: KeyboardKey
  SpeakAskPrimaryConflict,  // payload: KeyboardKey
  DisallowedTriggerKey,     // payload: KeyboardKey
  ForbiddenSystemShortcut,  // payload: KeyChord
  ReservedForTranslate,     // payload: KeyboardKey
  TooManyBindings,          // payload: LogicalRole
};

struct BindingError {
  using Payload = std::variant<std::monostate, PhysicalInput, KeyChord, KeyboardKey, LogicalRole>;

  BindingErrorKind kind = BindingErrorKind::MissingSpeak;
  Payload payload{};

  bool operator==(const BindingError&) const = default;
};

// The debug form that the preferences service puts into its messages, e.g.
// "DuplicateInput(Keyboard(KeyChord { primary: RightAlt, secondary: None }))", "MissingSpeak".
std::string debug_text(const BindingError& error);
std::string debug_text(const PhysicalInput& input);
std::string debug_text(const KeyChord& chord);

}  // namespace talvoro::core
