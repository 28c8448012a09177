#include <algorithm>
#include <bitset>
#include <cstddef>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "common/enum_words.hpp"
#include "core/input_bindings/input_bindings.hpp"

namespace talvoro::core {
namespace {

using Key = KeyboardKey;

// Capture roles (speak, ask, translate) may have at most this many keyboard bindings each.
constexpr std::size_t kMaxKeyboardBindingsPerRole = 2;

bool in_range(Key key, Key first, Key last) { return key >= first && key <= last; }

bool is_right_hand_modifier(Key key) {
  return key == Key::RightAlt || key == Key::RightCtrl || key == Key::RightShift || key == Key::RightCmd;
}

// Keys that may trigger a capture on their own: modifiers of the right hand, function keys, caps lock and
// the numeric keypad, which ordinary typing does not use.
bool is_single_trigger_key(Key key) {
  return is_right_hand_modifier(key) || in_range(key, Key::F1, Key::NumpadDecimal);
}

// Keys that may follow a held right-hand modifier. F21 to F24 and caps lock are left out.
bool is_chord_second_key(Key key) {
  return is_right_hand_modifier(key) || in_range(key, Key::F1, Key::F20) ||
         in_range(key, Key::Numpad0, Key::NumpadDecimal);
}

bool is_capture_role(LogicalRole role) {
  return role == LogicalRole::Speak || role == LogicalRole::Ask || role == LogicalRole::Translate;
}

// The Fn scheme: fn alone speaks, fn + space asks, fn + left_shift translates. It is allowed only
// complete, since fn on its own is otherwise a system key.
std::optional<KeyChord> fn_scheme_chord(LogicalRole role) {
  switch (role) {
    case LogicalRole::Speak:
      return KeyChord{Key::Fn, std::nullopt};
    case LogicalRole::Ask:
      return KeyChord{Key::Fn, Key::Space};
    case LogicalRole::Translate:
      return KeyChord{Key::Fn, Key::LeftShift};
    case LogicalRole::Undo:
    case LogicalRole::Send:
      break;
  }
  return std::nullopt;
}

bool is_fn_scheme_binding(const KeyChord& chord, LogicalRole role) { return fn_scheme_chord(role) == chord; }

BindingError key_error(BindingErrorKind kind, Key key) { return BindingError{kind, key}; }

// The key rules for a chord of a capture role that is not part of the Fn scheme.
std::optional<BindingError> check_capture_chord(const KeyChord& chord, LogicalRole role) {
  if (!chord.secondary) {
    if (!is_single_trigger_key(chord.primary)) {
      return key_error(BindingErrorKind::DisallowedTriggerKey, chord.primary);
    }
  } else {
    if (!is_right_hand_modifier(chord.primary)) {
      return key_error(BindingErrorKind::DisallowedTriggerKey, chord.primary);
    }
    if (!is_chord_second_key(*chord.secondary)) {
      return key_error(BindingErrorKind::DisallowedTriggerKey, *chord.secondary);
    }
  }
  // Right ctrl alone is the translate key's home and right shift the translate chord's second key;
  // ask may still hold right ctrl.
  const bool reserved_ctrl = chord.primary == Key::RightCtrl &&
                             (role == LogicalRole::Speak || (role == LogicalRole::Translate && !chord.secondary));
  if (reserved_ctrl) {
    return key_error(BindingErrorKind::ReservedForTranslate, Key::RightCtrl);
  }
  if (chord.primary == Key::RightShift) {
    return key_error(BindingErrorKind::ReservedForTranslate, Key::RightShift);
  }
  return std::nullopt;
}

std::optional<BindingError> check_each_binding(const std::vector<Binding>& bindings) {
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const Binding& binding = bindings[i];
    if (const KeyChord* chord = binding.input.chord()) {
      if (chord->secondary == chord->primary) {
        return BindingError{BindingErrorKind::InvalidChord, *chord};
      }
      if (is_capture_role(binding.role) && !is_fn_scheme_binding(*chord, binding.role)) {
        if (auto error = check_capture_chord(*chord, binding.role)) {
          return error;
        }
      }
    }
    const auto later = bindings.begin() + static_cast<std::ptrdiff_t>(i) + 1;
    if (std::any_of(later, bindings.end(), [&](const Binding& other) { return other.input == binding.input; })) {
      return BindingError{BindingErrorKind::DuplicateInput, binding.input};
    }
  }
  return std::nullopt;
}

bool has_binding(const std::vector<Binding>& bindings, const KeyChord& chord, LogicalRole role) {
  return std::any_of(bindings.begin(), bindings.end(), [&](const Binding& binding) {
    return binding.role == role && binding.input.chord() != nullptr && *binding.input.chord() == chord;
  });
}

std::optional<BindingError> check_fn_scheme_complete(const std::vector<Binding>& bindings) {
  const bool uses_fn = std::any_of(bindings.begin(), bindings.end(), [](const Binding& binding) {
    const KeyChord* chord = binding.input.chord();
    return chord != nullptr && is_capture_role(binding.role) && chord->primary == Key::Fn;
  });
  if (!uses_fn) {
    return std::nullopt;
  }
  for (LogicalRole role : {LogicalRole::Speak, LogicalRole::Ask, LogicalRole::Translate}) {
    if (!has_binding(bindings, *fn_scheme_chord(role), role)) {
      return key_error(BindingErrorKind::DisallowedTriggerKey, Key::Fn);
    }
  }
  return std::nullopt;
}

std::optional<BindingError> check_binding_counts(const std::vector<Binding>& bindings) {
  for (LogicalRole role : {LogicalRole::Speak, LogicalRole::Ask, LogicalRole::Translate}) {
    const auto count = std::count_if(bindings.begin(), bindings.end(), [&](const Binding& binding) {
      return binding.role == role && binding.input.chord() != nullptr;
    });
    if (static_cast<std::size_t>(count) > kMaxKeyboardBindingsPerRole) {
      return BindingError{BindingErrorKind::TooManyBindings, role};
    }
  }
  return std::nullopt;
}

// A key that is held as one binding's primary must not be another binding's second key, or holding
// it would start one capture while the user means the other.
std::optional<BindingError> check_key_roles(const std::vector<Binding>& bindings) {
  constexpr std::size_t kKeyCount = common::enum_count<Key>();
  std::bitset<kKeyCount> primaries;
  std::bitset<kKeyCount> secondaries;
  for (const Binding& binding : bindings) {
    if (const KeyChord* chord = binding.input.chord()) {
      primaries.set(static_cast<std::size_t>(chord->primary));
      if (chord->secondary) {
        secondaries.set(static_cast<std::size_t>(*chord->secondary));
      }
    }
  }
  const auto both = primaries & secondaries;
  for (std::size_t index = 0; index < kKeyCount; ++index) {
    if (both.test(index)) {
      return key_error(BindingErrorKind::KeyRoleConflict, *common::from_index<Key>(index));
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, BindingError> InputBindings::validate() const {
  if (auto error = check_each_binding(bindings)) {
    return std::unexpected(std::move(*error));
  }
  const bool has_speak = std::any_of(bindings.begin(), bindings.end(),
                                     [](const Binding& binding) { return binding.role == LogicalRole::Speak; });
  if (!has_speak) {
    return std::unexpected(BindingError{BindingErrorKind::MissingSpeak, std::monostate{}});
  }
  for (auto check : {check_fn_scheme_complete, check_binding_counts, check_key_roles}) {
    if (auto error = check(bindings)) {
      return std::unexpected(std::move(*error));
    }
  }
  return {};
}

}  // namespace talvoro::core
