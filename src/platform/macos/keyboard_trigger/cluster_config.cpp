/*
 * Reduces the user's bindings to one anchor key with its companions, then to the flat table of key
 * codes the tap looks up. cluster_config_from_bindings decides the roles, and build_observed runs
 * each key through mac_key_code and drops what cannot be watched. In both steps an earlier claim
 * on a key beats a later one, so the order in which entries are added is part of the result.
 */
#include "platform/macos/keyboard_trigger/cluster_config.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/enum_words.hpp"
#include "common/log.hpp"

namespace talvoro::platform {

using core::KeyboardKey;
using core::LogicalRole;

namespace {

// Takes the first match in list order. The returned pointer refers into bindings and is valid only
// while they are.
const core::KeyChord* first_chord_with_secondary(const core::InputBindings& bindings, LogicalRole role) {
  for (const auto& binding : bindings.bindings) {
    const core::KeyChord* chord = binding.input.chord();
    if (binding.role == role && chord != nullptr && chord->secondary) {
      return chord;
    }
  }
  return nullptr;
}

bool has_key(const std::vector<std::pair<KeyboardKey, LogicalRole>>& keys, KeyboardKey key) {
  return std::ranges::any_of(keys, [key](const auto& entry) { return entry.first == key; });
}

std::string_view slot_name(const MacSlot& slot) {
  switch (slot.kind) {
    case MacSlot::Kind::Anchor:
      return "Anchor";
    case MacSlot::Kind::Second:
      return "Second";
    case MacSlot::Kind::Independent:
      break;
  }
  return "Independent";
}

// The role of an anchor slot is just its default value, so it is left out of the text.
std::string slot_debug(const MacSlot& slot) {
  if (slot.kind == MacSlot::Kind::Anchor) {
    return "Anchor";
  }
  return fmt::format("{}({})", slot_name(slot), common::variant_name(slot.role));
}

}  // namespace

// With speak on RightAlt, ask on RightAlt+RightCmd and translate on RightAlt+RightShift, the
// anchor is RightAlt, solo is Speak, seconds are (RightCmd, Ask) and (RightShift, Translate), and
// independents stay empty.
ClusterConfig cluster_config_from_bindings(const core::InputBindings& bindings) {
  ClusterConfig config;
  const core::KeyChord* ask = first_chord_with_secondary(bindings, LogicalRole::Ask);
  const core::KeyChord* translate = first_chord_with_secondary(bindings, LogicalRole::Translate);
  // Ask decides the anchor when it has a two-key chord, and translate only stands in for it. With
  // neither, the anchor stays empty.
  if (ask != nullptr) {
    config.anchor = ask->primary;
  } else if (translate != nullptr) {
    config.anchor = translate->primary;
  }
  if (ask != nullptr) {
    config.seconds.emplace_back(*ask->secondary, LogicalRole::Ask);
  }
  // Translate becomes a second only when it shares the anchor and does not reuse ask's second key.
  // With a different primary key it is picked up as an independent below.
  if (translate != nullptr && translate->primary == config.anchor &&
      (config.seconds.empty() || config.seconds.front().first != *translate->secondary)) {
    config.seconds.emplace_back(*translate->secondary, LogicalRole::Translate);
  }
  // This role order, not the list order, settles conflicts: a key bound to both speak and
  // translate goes to speak.
  for (LogicalRole role : {LogicalRole::Speak, LogicalRole::Ask, LogicalRole::Translate}) {
    for (const auto& binding : bindings.bindings) {
      const core::KeyChord* chord = binding.input.chord();
      if (binding.role != role || chord == nullptr) {
        continue;
      }
      // An empty anchor differs from every key, so without two-key chords all bound primary keys
      // become independents.
      if (chord->primary != config.anchor) {
        // The first role to claim a key keeps it; a secondary key of such a binding is ignored.
        if (!has_key(config.independents, chord->primary)) {
          config.independents.emplace_back(chord->primary, role);
        }
      } else if (!chord->secondary && !config.solo) {
        // Only a chord of the anchor alone gives a solo role, and the first one found keeps it.
        config.solo = role;
      }
    }
  }
  return config;
}

std::string debug_anchor(const ClusterConfig& config) {
  return config.anchor ? fmt::format("Some({})", common::variant_name(*config.anchor)) : std::string("None");
}

std::string debug_solo(const ClusterConfig& config) {
  return config.solo ? fmt::format("Some({})", common::variant_name(*config.solo)) : std::string("None");
}

std::string debug_keys(const std::vector<std::pair<KeyboardKey, LogicalRole>>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out += fmt::format("{}({}, {})", i == 0 ? "" : ", ", common::variant_name(keys[i].first),
                       common::variant_name(keys[i].second));
  }
  return out + "]";
}

// Modifiers carry the flag bit that tells press from release. Keys on the Key channel have mask 0
// because their events already say which it is.
std::optional<MacKeyCode> mac_key_code(KeyboardKey key) {
  switch (key) {
    case KeyboardKey::RightAlt:
      return MacKeyCode{KeyChannel::Flags, 61, 0x40};
    case KeyboardKey::RightCtrl:
      return MacKeyCode{KeyChannel::Flags, 62, 0x2000};
    case KeyboardKey::RightShift:
      return MacKeyCode{KeyChannel::Flags, 60, 0x4};
    case KeyboardKey::LeftShift:
      return MacKeyCode{KeyChannel::Flags, 56, 0x2};
    case KeyboardKey::RightCmd:
      return MacKeyCode{KeyChannel::Flags, 54, 0x10};
    case KeyboardKey::Fn:
      return MacKeyCode{KeyChannel::Flags, kFnKeyCode, 0x800000};
    case KeyboardKey::Space:
      return MacKeyCode{KeyChannel::Key, kSpaceKeyCode, 0};
    default:
      break;
  }
  // Runs of the key enumeration with their codes, in enumeration order.
  static constexpr std::array<std::uint16_t, 20> kFunction{122, 120, 99,  118, 96,  97,  98,  100, 101, 109,
                                                           103, 111, 105, 107, 113, 106, 64,  79,  80,  90};
  static constexpr std::array<std::uint16_t, 15> kNumpad{82, 83, 84, 85, 86, 87, 88, 89, 91, 92, 69, 78, 67, 75, 65};
  // The lookup needs F1 to F20 and Numpad0 to NumpadDecimal to stay contiguous in the enumeration
  // and in the order of the arrays. F3 is index 2 and gives code 99. A key inserted inside a run
  // would shift every later code.
  const auto value = static_cast<int>(key);
  if (value >= static_cast<int>(KeyboardKey::F1) && value <= static_cast<int>(KeyboardKey::F20)) {
    return MacKeyCode{KeyChannel::Key, kFunction[value - static_cast<int>(KeyboardKey::F1)], 0};
  }
  if (value >= static_cast<int>(KeyboardKey::Numpad0) && value <= static_cast<int>(KeyboardKey::NumpadDecimal)) {
    return MacKeyCode{KeyChannel::Key, kNumpad[value - static_cast<int>(KeyboardKey::Numpad0)], 0};
  }
  return std::nullopt;
}

// Entries start unpressed, so rebuilding the table forgets which keys are held.
std::vector<ObservedKey> build_observed(const ClusterConfig& config) {
  std::vector<ObservedKey> table;
  const auto add = [&table](KeyboardKey key, MacSlot slot) {
    const auto code = mac_key_code(key);
    if (!code) {
      common::log::write("[macos_kbd_tap] 绑定键 {}（{} 槽）在 macOS 不可观测（F21-F24/CapsLock 等），该绑定不生效（既有限制）",
                         common::variant_name(key), slot_debug(slot));
      return;
    }
    // Compared by key code whatever the channel, so a code leads to at most one entry and the tap
    // can look keys up by code alone.
    if (std::ranges::any_of(table, [&](const ObservedKey& entry) { return entry.keycode == code->keycode; })) {
      common::log::write("[macos_kbd_tap] ⚠ 观测键重复，忽略 {} 的 {} 槽（保留先到者）", common::variant_name(key),
                         slot_debug(slot));
      return;
    }
    table.push_back(ObservedKey{code->channel, code->mask, code->keycode, key, slot});
  };
  // The order of these steps sets the precedence. If ask uses RightAlt+Space and speak uses Space
  // alone, Space stays ask's second and speak's independent entry is dropped.
  if (config.anchor) {
    add(*config.anchor, MacSlot{MacSlot::Kind::Anchor});
  }
  for (const auto& [key, role] : config.seconds) {
    add(key, MacSlot{MacSlot::Kind::Second, role});
  }
  for (const auto& [key, role] : config.independents) {
    add(key, MacSlot{MacSlot::Kind::Independent, role});
  }
  return table;
}

}  // namespace talvoro::platform
