#include <gtest/gtest.h>

#include <string>

#include "core/input_bindings/builtin_bindings.hpp"
#include "core/input_bindings/input_bindings_json.hpp"

namespace talvoro::core {
namespace {

using common::json::dump;

TEST(InputBindingsJson, DefaultSetGoldenForm) {
  EXPECT_EQ(dump(to_json(default_input_bindings())),
            R"({"bindings":[)"
            R"({"input":{"keyboard":{"primary":"right_alt","secondary":null}},"role":"speak"},)"
            R"({"input":{"keyboard":{"primary":"right_alt","secondary":"right_cmd"}},"role":"ask"},)"
            R"({"input":{"keyboard":{"primary":"right_alt","secondary":"right_shift"}},"role":"translate"},)"
            R"({"input":{"keyboard":{"primary":"right_ctrl","secondary":"arrow_left"}},"role":"undo"}]})");
}

TEST(InputBindingsJson, EveryInputKindRoundTrips) {
  const InputBindings bindings{{
      Binding{PhysicalInput::keyboard(KeyboardKey::NumpadDecimal, KeyboardKey::F24), LogicalRole::Send},
      Binding{PhysicalInput::mouse(MouseButton::XButton2), LogicalRole::Ask},
      Binding{PhysicalInput::hardware(255), LogicalRole::Translate},
      Binding{PhysicalInput::keyboard(KeyboardKey::LeftCmd), LogicalRole::Speak},
  }};
  const std::string text = dump(to_json(bindings));
  EXPECT_NE(text.find(R"({"input":{"mouse":"x_button2"},"role":"ask"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"input":{"hardware":255},"role":"translate"})"), std::string::npos) << text;
  EXPECT_EQ(parse_input_bindings(text).value(), bindings);
  for (const auto& set : {default_input_bindings(), windows_right_scheme_bindings(), windows_left_scheme_bindings()}) {
    EXPECT_EQ(parse_input_bindings(dump(to_json(set))).value(), set);
  }
}

TEST(InputBindingsJson, MissingAndNullSecondaryReadAlikeAndUnknownKeysAreSkipped) {
  const auto missing =
      parse_input_bindings(R"({"bindings":[{"input":{"keyboard":{"primary":"f1"}},"role":"speak"}]})");
  const auto null = parse_input_bindings(
      R"({"version":2,"bindings":[{"role":"speak","note":"x","input":{"keyboard":{"primary":"f1","secondary":null}}}]})");
  ASSERT_TRUE(missing.has_value()) << missing.error();
  ASSERT_TRUE(null.has_value()) << null.error();
  EXPECT_EQ(*missing, *null);
  EXPECT_EQ(missing->bindings.at(0), (Binding{PhysicalInput::keyboard(KeyboardKey::F1), LogicalRole::Speak}));
}

TEST(InputBindingsJson, RefusesMalformedTextsWithTheReaderMessages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", "missing field `bindings`"},
      {R"({"bindings":[{"role":"speak"}]})", "missing field `input`"},
      {R"({"bindings":[{"input":{"mouse":"middle"}}]})", "missing field `role`"},
      {R"({"bindings":[{"input":{"keyboard":{"secondary":"f1"}},"role":"speak"}]})", "missing field `primary`"},
      {R"({"bindings":[],"bindings":[]})", "duplicate field `bindings`"},
      {R"({"bindings":[{"input":{"keyboard":{"primary":"f1","primary":"f2"}},"role":"speak"}]})",
       "duplicate field `primary`"},
      {R"({"bindings":[{"input":{"mouse":"middle"},"role":"Speak"}]})",
       "unknown variant `Speak`, expected one of `speak`, `ask`, `translate`, `undo`, `send`"},
      {R"({"bindings":[{"input":{"mouse":"left"},"role":"speak"}]})",
       "unknown variant `left`, expected one of `x_button1`, `x_button2`, `middle`"},
      {R"({"bindings":[{"input":{"touch":1},"role":"speak"}]})",
       "unknown variant `touch`, expected one of `keyboard`, `mouse`, `hardware`"},
      {R"({"bindings":[{"input":{"mouse":"middle","hardware":1},"role":"speak"}]})",
       "invalid value: map, expected map with a single key"},
      {R"({"bindings":[{"input":{"hardware":256},"role":"speak"}]})", "invalid value: integer `256`, expected u8"},
      {R"({"bindings":[{"input":{"keyboard":"f1"},"role":"speak"}]})",
       "invalid type: string \"f1\", expected struct KeyChord"},
      {R"({"bindings":["speak"]})", "invalid type: string \"speak\", expected struct Binding"},
      {R"([])", "invalid type: sequence, expected struct InputBindings"},
      {R"({"bindings":{}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_input_bindings(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

TEST(InputBindingsJson, KeysAreReadFromTheirExactLowerCaseWordsOnly) {
  const auto upper =
      parse_input_bindings(R"({"bindings":[{"input":{"keyboard":{"primary":"RIGHT_ALT"}},"role":"speak"}]})");
  ASSERT_FALSE(upper.has_value());
  EXPECT_TRUE(upper.error().starts_with("unknown variant `RIGHT_ALT`, expected one of `right_alt`, `left_alt`,"))
      << upper.error();
  EXPECT_TRUE(upper.error().ends_with("`fn`, `right_cmd`, `left_cmd`")) << upper.error();
}

TEST(InputBindingsJson, SyntaxErrorsFailWithoutAValue) {
  EXPECT_FALSE(parse_input_bindings(R"({"bindings":[)").has_value());
  EXPECT_FALSE(parse_input_bindings("").has_value());
}

}  // namespace
}  // namespace talvoro::core
