/*
 * Drives a key tap with scripted input. Each event enters the desktop model, then the run loop
 * handles what is pending, and the commands the tap posted stay in the queue until `drain` turns
 * them into text. The constructor only builds the tap; `install` puts it on the run loop.
 */
#include "support/key_tap_rig.hpp"

#include "common/enum_words.hpp"
#include "core/input_bindings/builtin_bindings.hpp"

namespace talvoro::testing {

using core::KeyboardKey;
using core::LogicalRole;
using core::PhysicalInput;

core::InputBindings fn_scheme_bindings() {
  core::InputBindings bindings;
  bindings.bindings = {{PhysicalInput::keyboard(KeyboardKey::Fn), LogicalRole::Speak},
                       {PhysicalInput::keyboard(KeyboardKey::Fn, KeyboardKey::Space), LogicalRole::Ask},
                       {PhysicalInput::keyboard(KeyboardKey::Fn, KeyboardKey::LeftShift), LogicalRole::Translate}};
  return bindings;
}

KeyTapRig::KeyTapRig() : KeyTapRig(Options{core::default_input_bindings()}) {}

// `cells` is built from `queue` and `recording`, so those two must stay declared before it. Only
// `options.bindings` is moved from here; the settings are still whole when the body reads them.
KeyTapRig::KeyTapRig(Options options)
    : cells{queue.sender, platform::make_trigger_mode_cell(options.mode), recording,
            std::make_shared<platform::InputBindingsCell>(std::move(options.bindings)),
            std::make_shared<platform::SuspendedFlag>(false)} {
  tap = std::make_unique<platform::KeyTap>(platform::KeyTapHost{&model.desktop, &model.clock}, cells,
                                           options.settings);
}

// The tap was given pointers to the model's desktop and clock, so it goes while both still exist.
KeyTapRig::~KeyTapRig() { tap.reset(); }

bool KeyTapRig::install() { return tap->install(run_loop); }

void KeyTapRig::run() { run_loop.run_pending(); }

void KeyTapRig::key_down(std::uint16_t key_code, std::uint64_t flags) {
  model.desktop.user_key_down(key_code, flags);
  run();
}

void KeyTapRig::key_up(std::uint16_t key_code, std::uint64_t flags) {
  model.desktop.user_key_up(key_code, flags);
  run();
}

// The loop runs after the press and again after the release, so the two are handled as separate
// steps.
void KeyTapRig::tap_key(std::uint16_t key_code, std::uint64_t flags) {
  key_down(key_code, flags);
  key_up(key_code, flags);
}

void KeyTapRig::flags_changed(std::uint16_t key_code, std::uint64_t flags) {
  model.desktop.user_flags_changed(key_code, flags);
  run();
}

void KeyTapRig::hid_value(std::int64_t usage_page, std::int64_t usage, std::int64_t value) {
  model.desktop.hid().input_value(usage_page, usage, value);
  run();
}

// The clock moves first, so that the loop already sees the new time when it looks for due timers.
void KeyTapRig::advance(std::chrono::milliseconds step) {
  model.clock.advance(step);
  run();
}

std::vector<std::string> KeyTapRig::drain() {
  std::vector<std::string> out;
  // Receiving takes each command off the queue, so a second call returns only what was posted in
  // between.
  while (auto command = queue.receiver.try_receive()) {
    std::string text(core::label(*command));
    if (const auto* start = command->get_if<core::user::RoleCaptureStart>()) {
      text += ":" + std::string(common::variant_name(start->intent));
    } else if (const auto* edit = command->get_if<core::user::AutoDictEditMutation>()) {
      text += ":" + std::string(common::variant_name(edit->kind));
    } else if (const auto* send = command->get_if<core::user::AutoDictSendIntent>()) {
      // A send intent with `modified` set reads as its label followed by ":modified".
      text += send->modified ? ":modified" : ":plain";
    }
    out.push_back(std::move(text));
  }
  return out;
}

// Before the first key event there is no answer at all, which a test can tell from false.
std::optional<bool> KeyTapRig::last_reached() const {
  const auto events = model.desktop.key_events();
  return events.empty() ? std::nullopt : events.back().reached_applications;
}

}  // namespace talvoro::testing
