#pragma once

// The key cluster derived from the bindings (anchor, solo role, second keys, independent keys) and the
// tap's table of the keys it watches, with the macOS key codes and modifier masks they arrive with.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/input_bindings/input_bindings.hpp"

namespace talvoro::platform {

struct ClusterConfig {
  std::optional<core::KeyboardKey> anchor{};
  std::optional<core::LogicalRole> solo{};
  std::vector<std::pair<core::KeyboardKey, core::LogicalRole>> seconds{};  // at most two
  std::vector<std::pair<core::KeyboardKey, core::LogicalRole>> independents{};

  bool operator==(const ClusterConfig&) const = default;
};

// Only keyboard bindings of speak, ask and translate count; pure.
ClusterConfig cluster_config_from_bindings(const core::InputBindings& bindings);

// "anchor=Some(RightAlt) solo=Some(Speak) seconds=[(RightCmd, Ask)] independents=[]" pieces, for the log.
std::string debug_anchor(const ClusterConfig& config);
std::string debug_solo(const ClusterConfig& config);
std::string debug_keys(const std::vector<std::pair<core::KeyboardKey, core::LogicalRole>>& keys);

// The part a key plays in the cluster.
struct MacSlot {
  enum class Kind : std::uint8_t { Anchor, Second, Independent };
  Kind kind = Kind::Anchor;
  core::LogicalRole role = core::LogicalRole::Speak;  // for Second and Independent

  bool operator==(const MacSlot&) const = default;
};

// Modifier keys arrive as modifier changes and are told apart by their device flag bit; other keys
// arrive as key downs and ups.
enum class KeyChannel : std::uint8_t { Flags, Key };

struct MacKeyCode {
  KeyChannel channel = KeyChannel::Key;
  std::uint16_t keycode = 0;
  std::uint64_t mask = 0;  // for Flags
};

inline constexpr std::uint16_t kFnKeyCode = 63;
inline constexpr std::uint16_t kSpaceKeyCode = 49;

// The key's code on macOS; none for keys the tap cannot observe (F21-F24, caps lock, the left
// Option/Control/Command keys, letters, digits, arrows, ...).
std::optional<MacKeyCode> mac_key_code(core::KeyboardKey key);

struct ObservedKey {
  KeyChannel channel = KeyChannel::Key;
  std::uint64_t mask = 0;
  std::uint16_t keycode = 0;
  core::KeyboardKey key = core::KeyboardKey::RightAlt;
  MacSlot slot{};
  bool pressed = false;
  bool swallowed = false;  // whether its last key-down was swallowed; repeats reuse it
};

// The anchor first, then the seconds, then the independents. Unobservable keys and repeated key codes
// are logged and left out (the first entry of a key code wins).
std::vector<ObservedKey> build_observed(const ClusterConfig& config);

}  // namespace talvoro::platform
