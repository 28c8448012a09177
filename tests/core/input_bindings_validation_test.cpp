#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/input_bindings/builtin_bindings.hpp"
#include "core/input_bindings/input_bindings.hpp"

namespace talvoro::core {
namespace {

using Key = KeyboardKey;
using Role = LogicalRole;

Binding key(Role role, Key primary, std::optional<Key> secondary = std::nullopt) {
  return Binding{PhysicalInput::keyboard(primary, secondary), role};
}

Binding mouse(Role role, MouseButton button) { return Binding{PhysicalInput::mouse(button), role}; }

// "ok" or the error's debug text.
std::string outcome(const std::vector<Binding>& bindings) {
  const auto result = InputBindings{bindings}.validate();
  return result ? "ok" : debug_text(result.error());
}

const std::vector<Binding> kFnScheme = {key(Role::Speak, Key::Fn), key(Role::Ask, Key::Fn, Key::Space),
                                        key(Role::Translate, Key::Fn, Key::LeftShift)};

std::vector<Binding> with_fn_scheme(std::vector<Binding> extra) {
  std::vector<Binding> out = kFnScheme;
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

struct Case {
  const char* label;
  std::vector<Binding> bindings;
  std::string expected;
};

TEST(InputBindingsValidate, AppliesEachRuleInOrder) {
  const Case cases[] = {
      {"empty list", {}, "MissingSpeak"},
      {"only speak is a mouse button", {mouse(Role::Speak, MouseButton::Middle)}, "ok"},
      {"speak f1 + f1", {key(Role::Speak, Key::F1, Key::F1)},
       "InvalidChord(KeyChord { primary: F1, secondary: Some(F1) })"},
      {"undo z + z", {key(Role::Speak, Key::RightAlt), key(Role::Undo, Key::Z, Key::Z)},
       "InvalidChord(KeyChord { primary: Z, secondary: Some(Z) })"},
      {"speak left_alt", {key(Role::Speak, Key::LeftAlt)}, "DisallowedTriggerKey(LeftAlt)"},
      {"speak right_alt + left_shift", {key(Role::Speak, Key::RightAlt, Key::LeftShift)},
       "DisallowedTriggerKey(LeftShift)"},
      {"chord primary must be a right-hand modifier", {key(Role::Speak, Key::F5, Key::RightAlt)},
       "DisallowedTriggerKey(F5)"},
      {"ask f21 alone", {key(Role::Speak, Key::RightAlt), key(Role::Ask, Key::F21)}, "ok"},
      {"ask caps_lock alone", {key(Role::Speak, Key::RightAlt), key(Role::Ask, Key::CapsLock)}, "ok"},
      {"ask right_alt + f21", {key(Role::Speak, Key::F1), key(Role::Ask, Key::RightAlt, Key::F21)},
       "DisallowedTriggerKey(F21)"},
      {"ask right_alt + caps_lock", {key(Role::Speak, Key::F1), key(Role::Ask, Key::RightAlt, Key::CapsLock)},
       "DisallowedTriggerKey(CapsLock)"},
      {"chord second key f20 and numpad", {key(Role::Speak, Key::RightCmd, Key::F20),
                                           key(Role::Ask, Key::RightCmd, Key::NumpadDecimal)}, "ok"},
      {"speak right_ctrl", {key(Role::Speak, Key::RightCtrl)}, "ReservedForTranslate(RightCtrl)"},
      {"speak right_ctrl + f1", {key(Role::Speak, Key::RightCtrl, Key::F1)}, "ReservedForTranslate(RightCtrl)"},
      {"translate right_ctrl alone", {key(Role::Speak, Key::RightAlt), key(Role::Translate, Key::RightCtrl)},
       "ReservedForTranslate(RightCtrl)"},
      {"ask right_ctrl", {key(Role::Speak, Key::RightAlt), key(Role::Ask, Key::RightCtrl)}, "ok"},
      {"translate right_ctrl + right_shift",
       {key(Role::Speak, Key::RightAlt), key(Role::Translate, Key::RightCtrl, Key::RightShift)}, "ok"},
      {"speak right_shift", {key(Role::Speak, Key::RightShift)}, "ReservedForTranslate(RightShift)"},
      {"ask right_shift + f1", {key(Role::Speak, Key::F2), key(Role::Ask, Key::RightShift, Key::F1)},
       "ReservedForTranslate(RightShift)"},
      {"translate right_alt + right_shift",
       {key(Role::Speak, Key::RightAlt), key(Role::Translate, Key::RightAlt, Key::RightShift)}, "ok"},
      {"undo and send chords skip the trigger-key rules",
       {key(Role::Speak, Key::RightAlt), key(Role::Undo, Key::LeftCtrl, Key::Z), key(Role::Send, Key::Enter)}, "ok"},
      {"speak fn without the rest of the scheme", {key(Role::Speak, Key::Fn)}, "DisallowedTriggerKey(Fn)"},
      {"speak fn + space is no scheme binding", {key(Role::Speak, Key::Fn, Key::Space)}, "DisallowedTriggerKey(Fn)"},
      {"complete fn scheme", kFnScheme, "ok"},
      {"fn scheme beside a right_alt speak", with_fn_scheme({key(Role::Speak, Key::RightAlt)}), "ok"},
      {"undo may use fn freely", {key(Role::Speak, Key::RightAlt), key(Role::Undo, Key::Fn, Key::Z)}, "ok"},
      {"key rules of the first binding run before its duplicate check",
       {key(Role::Speak, Key::LeftAlt), key(Role::Speak, Key::LeftAlt)}, "DisallowedTriggerKey(LeftAlt)"},
      {"duplicate before missing speak",
       {key(Role::Ask, Key::RightAlt, Key::RightCmd), key(Role::Ask, Key::RightAlt, Key::RightCmd)},
       "DuplicateInput(Keyboard(KeyChord { primary: RightAlt, secondary: Some(RightCmd) }))"},
      {"same input for different roles", {key(Role::Speak, Key::RightAlt), key(Role::Ask, Key::RightAlt)},
       "DuplicateInput(Keyboard(KeyChord { primary: RightAlt, secondary: None }))"},
      {"duplicate mouse input", {mouse(Role::Speak, MouseButton::XButton1), mouse(Role::Ask, MouseButton::XButton1)},
       "DuplicateInput(Mouse(XButton1))"},
      {"duplicate hardware input",
       {Binding{PhysicalInput::hardware(3), Role::Speak}, Binding{PhysicalInput::hardware(3), Role::Undo}},
       "DuplicateInput(Hardware(3))"},
      {"chord with and without secondary differ",
       {key(Role::Speak, Key::RightAlt), key(Role::Ask, Key::RightAlt, Key::F1)}, "ok"},
      {"three speak keyboard bindings",
       {key(Role::Speak, Key::RightAlt), key(Role::Speak, Key::F1), key(Role::Speak, Key::F2)},
       "TooManyBindings(Speak)"},
      {"two speak keys plus a speak mouse button",
       {key(Role::Speak, Key::RightAlt), key(Role::Speak, Key::F1), mouse(Role::Speak, MouseButton::Middle)}, "ok"},
      {"three translate keyboard bindings",
       {key(Role::Speak, Key::RightAlt), key(Role::Translate, Key::F1), key(Role::Translate, Key::F2),
        key(Role::Translate, Key::F3)},
       "TooManyBindings(Translate)"},
      {"a primary that is another binding's second key",
       {key(Role::Speak, Key::RightAlt), key(Role::Ask, Key::RightCmd, Key::F1),
        key(Role::Translate, Key::RightAlt, Key::RightCmd)},
       "KeyRoleConflict(RightCmd)"},
      {"undo chords take part in the key-role rule",
       {key(Role::Speak, Key::RightAlt), key(Role::Undo, Key::RightCtrl, Key::RightAlt)},
       "KeyRoleConflict(RightAlt)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.bindings), c.expected) << c.label;
  }
}

TEST(InputBindingsValidate, BuiltInSets) {
  EXPECT_EQ(outcome(default_input_bindings().bindings), "ok");
  EXPECT_EQ(outcome(windows_right_scheme_bindings().bindings), "ok");
  EXPECT_EQ(outcome(windows_left_scheme_bindings().bindings), "DisallowedTriggerKey(LeftAlt)");
}

TEST(BindingErrorText, NamesTheKindAndShowsItsPayloadInDebugForm) {
  const std::pair<BindingError, std::string_view> cases[] = {
      {{BindingErrorKind::DisallowedTriggerKey, Key::F21}, "DisallowedTriggerKey(F21)"},
      {{BindingErrorKind::TooManyBindings, Role::Ask}, "TooManyBindings(Ask)"},
      {{BindingErrorKind::MissingSpeak, std::monostate{}}, "MissingSpeak"},
      {{BindingErrorKind::SpeakAskPrimaryConflict, Key::NumpadMultiply}, "SpeakAskPrimaryConflict(NumpadMultiply)"},
      {{BindingErrorKind::ForbiddenSystemShortcut, KeyChord{Key::LeftCmd, Key::Space}},
       "ForbiddenSystemShortcut(KeyChord { primary: LeftCmd, secondary: Some(Space) })"},
      {{BindingErrorKind::DuplicateInput, PhysicalInput::hardware(255)}, "DuplicateInput(Hardware(255))"},
      {{BindingErrorKind::DuplicateInput, PhysicalInput::mouse(MouseButton::XButton2)},
       "DuplicateInput(Mouse(XButton2))"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(debug_text(error), text);
  }
}

}  // namespace
}  // namespace talvoro::core
