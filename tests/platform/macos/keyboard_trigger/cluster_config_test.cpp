/*
 * Checks the two steps that turn user bindings into something the macOS key tap can watch.
 * Bindings are first reduced to one cluster: an anchor key, the role of the anchor alone, the
 * second keys that form chords with it, and independent keys. That cluster is then flattened into
 * a table of observed keys, where each row needs a key code and no code may appear twice. The last
 * test pins the lookup from key to code that the table rests on.
 */
#include "platform/macos/keyboard_trigger/cluster_config.hpp"

#include <gtest/gtest.h>

#include "core/input_bindings/builtin_bindings.hpp"
#include "support/log_capture.hpp"

namespace talvoro::platform {
namespace {

using core::Binding;
using core::InputBindings;
using core::KeyboardKey;
using core::LogicalRole;
using core::PhysicalInput;

// The role comes before the optional second key so that a single-key binding can leave the last
// argument out.
Binding key(KeyboardKey primary, LogicalRole role, std::optional<KeyboardKey> secondary = std::nullopt) {
  return Binding{PhysicalInput::keyboard(primary, secondary), role};
}

// The braces of expected are read in the order anchor, solo role, second keys, independents.
struct ClusterCase {
  // Becomes the suffix of the generated test name, so it must be unique and use letters, digits
  // and underscores alone.
  std::string name;
  InputBindings bindings;
  ClusterConfig expected;
};

class ClusterFromBindings : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(ClusterFromBindings, DerivesAnchorSoloSecondsAndIndependents) {
  EXPECT_EQ(cluster_config_from_bindings(GetParam().bindings), GetParam().expected);
}

// In the third case the Ask chord makes RightCtrl the anchor. No binding uses RightCtrl alone, so
// the solo role is nullopt. The Translate chord has a different first key, so it becomes an
// independent on RightAlt and its RightShift is dropped. In the fifth case a second Ask chord on
// the same anchor vanishes completely: F5 is neither a second key nor an independent.
INSTANTIATE_TEST_SUITE_P(
    Clusters, ClusterFromBindings,
    ::testing::Values(
        ClusterCase{"defaults",
                    core::default_input_bindings(),
                    {KeyboardKey::RightAlt,
                     LogicalRole::Speak,
                     {{KeyboardKey::RightCmd, LogicalRole::Ask}, {KeyboardKey::RightShift, LogicalRole::Translate}},
                     {}}},
        ClusterCase{"fn_scheme",
                    {{key(KeyboardKey::Fn, LogicalRole::Speak), key(KeyboardKey::Fn, LogicalRole::Ask, KeyboardKey::Space),
                      key(KeyboardKey::Fn, LogicalRole::Translate, KeyboardKey::LeftShift)}},
                    {KeyboardKey::Fn,
                     LogicalRole::Speak,
                     {{KeyboardKey::Space, LogicalRole::Ask}, {KeyboardKey::LeftShift, LogicalRole::Translate}},
                     {}}},
        ClusterCase{"translate_on_another_anchor_becomes_an_independent",
                    {{key(KeyboardKey::F5, LogicalRole::Speak),
                      key(KeyboardKey::RightCtrl, LogicalRole::Ask, KeyboardKey::RightCmd),
                      key(KeyboardKey::RightAlt, LogicalRole::Translate, KeyboardKey::RightShift)}},
                    {KeyboardKey::RightCtrl,
                     std::nullopt,
                     {{KeyboardKey::RightCmd, LogicalRole::Ask}},
                     {{KeyboardKey::F5, LogicalRole::Speak}, {KeyboardKey::RightAlt, LogicalRole::Translate}}}},
        ClusterCase{"second_ask_binding_alone_is_an_independent",
                    {{key(KeyboardKey::RightAlt, LogicalRole::Speak),
                      key(KeyboardKey::RightAlt, LogicalRole::Ask, KeyboardKey::RightCmd),
                      key(KeyboardKey::F5, LogicalRole::Ask)}},
                    {KeyboardKey::RightAlt, LogicalRole::Speak, {{KeyboardKey::RightCmd, LogicalRole::Ask}},
                     {{KeyboardKey::F5, LogicalRole::Ask}}}},
        ClusterCase{"only_the_first_ask_chord_is_a_second_key",
                    {{key(KeyboardKey::RightAlt, LogicalRole::Ask, KeyboardKey::RightCmd),
                      key(KeyboardKey::RightAlt, LogicalRole::Ask, KeyboardKey::F5)}},
                    {KeyboardKey::RightAlt, std::nullopt, {{KeyboardKey::RightCmd, LogicalRole::Ask}}, {}}},
        ClusterCase{"no_chord_means_no_anchor",
                    {{key(KeyboardKey::F5, LogicalRole::Speak), key(KeyboardKey::F6, LogicalRole::Speak)}},
                    {std::nullopt, std::nullopt, {}, {{KeyboardKey::F5, LogicalRole::Speak}, {KeyboardKey::F6, LogicalRole::Speak}}}}),
    [](const ::testing::TestParamInfo<ClusterCase>& info) { return info.param.name; });

// Four slots go in and two rows come out. F21 has no code, and the independent RightAlt repeats
// the anchor, so the earlier slot wins.
TEST(BuildObserved, LeavesOutUnobservableAndRepeatedKeysWithALogLine) {
  testing::LogCapture log;
  ClusterConfig config{KeyboardKey::RightAlt,
                       LogicalRole::Speak,
                       {{KeyboardKey::F21, LogicalRole::Ask}},
                       {{KeyboardKey::RightAlt, LogicalRole::Translate}, {KeyboardKey::F5, LogicalRole::Speak}}};
  const auto table = build_observed(config);
  // Stops the test here on a wrong size, because the lines below index the table.
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].keycode, 61);
  EXPECT_EQ(table[0].channel, KeyChannel::Flags);
  EXPECT_EQ(table[0].mask, 0x40u);
  EXPECT_EQ(table[1].keycode, 96);
  // The extra parentheses keep the macro from splitting the braced value at its comma.
  EXPECT_EQ(table[1].slot, (MacSlot{MacSlot::Kind::Independent, LogicalRole::Speak}));
  EXPECT_TRUE(log.contains("[macos_kbd_tap] 绑定键 F21（Second(Ask) 槽）在 macOS 不可观测（F21-F24/CapsLock 等），该绑定不生效（既有限制）"));
  EXPECT_TRUE(log.contains("[macos_kbd_tap] ⚠ 观测键重复，忽略 RightAlt 的 Independent(Translate) 槽（保留先到者）"));
}

TEST(MacKeyCode, MapsTheObservableKeysOnly) {
  EXPECT_EQ(mac_key_code(KeyboardKey::F11)->keycode, 103);
  EXPECT_EQ(mac_key_code(KeyboardKey::F20)->keycode, 90);
  EXPECT_EQ(mac_key_code(KeyboardKey::NumpadDecimal)->keycode, 65);
  EXPECT_EQ(mac_key_code(KeyboardKey::Numpad9)->keycode, 92);
  EXPECT_EQ(mac_key_code(KeyboardKey::Fn)->mask, 0x800000u);
  // Key code 0 belongs to A on this platform, so a missing mapping has to be nullopt and could not
  // be told by a zero.
  for (KeyboardKey k : {KeyboardKey::F21, KeyboardKey::CapsLock, KeyboardKey::LeftAlt, KeyboardKey::LeftCmd,
                        KeyboardKey::A, KeyboardKey::ArrowUp, KeyboardKey::Digit1}) {
    EXPECT_FALSE(mac_key_code(k).has_value());
  }
}

}  // namespace
}  // namespace talvoro::platform
