/*
 * Pins the exact behaviour of strict JSON parsing, writing, word enums and typed reading. Parsers
 * and readers return either a value or an error text, and the texts are mostly compared word for
 * word, so a reworded message breaks a test. For records, text goes through parse_strict into a
 * Json value, RecordReader opens that value, and single fields are handed to leaf readers such as
 * read_string.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

namespace talvoro::common {

enum class Fruit { Apple, BloodOrange };

// The specialization must come before the first use of the enum's words. Both arrays follow the
// order of the enumerators, so index 1 is BloodOrange in each.
template <>
struct EnumWords<Fruit> {
  static constexpr std::array<std::string_view, 2> words{"apple", "blood_orange"};
  static constexpr std::array<std::string_view, 2> names{"Apple", "BloodOrange"};
};

namespace json {
namespace {

TEST(Json, ParseStrictRefusesDuplicateKeysAtAnyDepth) {
  // The repeated key is named at any depth here, unlike in parse_record, which names only the
  // record's own fields.
  EXPECT_EQ(parse_strict(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  EXPECT_EQ(parse_strict(R"({"outer":[{"k":1,"k":2}]})").error(), "duplicate field `k`");
  // The same key in sibling objects is no duplicate.
  EXPECT_TRUE(parse_strict(R"([{"k":1},{"k":2}])").has_value());
  // A key repeated one level down is no duplicate either: only the keys of one object are
  // compared.
  EXPECT_TRUE(parse_strict(R"({"a":{"a":1}})").has_value());
}

TEST(Json, ParseStrictReportsSyntaxErrorsAndBadUtf8) {
  EXPECT_FALSE(parse_strict("{").has_value());
  EXPECT_FALSE(parse_strict("\"\xFF\"").has_value());
  EXPECT_EQ(parse_strict(R"({"text":"语音"})")->at("text"), "语音");
}

TEST(Json, ParseStrictRefusesANulByteWhereverItIs) {
  using namespace std::string_literals;
  struct Case {
    // The cases need the s suffix on their literals: a string made from a plain literal would end
    // at the first NUL.
    std::string text;
    std::string_view error;
  };
  // The library stops reading at a NUL, so each of these was read as the text before it.
  const Case cases[] = {
      {"0\0\xff"s, "syntax error at line 1, column 2: unexpected NUL byte"},
      {R"({"a":1})"s + '\0' + R"({"a":2,"a":3})", "syntax error at line 1, column 8: unexpected NUL byte"},
      {"{\"a\":\n1}\n\0"s, "syntax error at line 3, column 1: unexpected NUL byte"},
      {"\0"s, "syntax error at line 1, column 1: unexpected NUL byte"},
      {"\"a\0b\""s, "syntax error at line 1, column 3: unexpected NUL byte"},
      {"[1,\0 2]"s, "syntax error at line 1, column 4: unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_strict(c.text);
    // Written as a JSON string, the NUL is escaped, so the failure message shows the whole text.
    ASSERT_FALSE(parsed.has_value()) << dump(Json(c.text));
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// Writes open the given number of times, then inner, then close as often: two levels of [ and ]
// give [[]]. An opening such as [{"a": adds two levels of nesting at each repeat.
std::string nested(std::size_t levels, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  text.reserve(levels * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

// A value nested this deep would overflow the stack of whoever copies, writes or destroys it.
TEST(Json, ParseStrictRefusesNestingDeeperThanTheLimitBeforeBuildingTheValue) {
  struct Case {
    std::string_view label;
    std::string text;
    std::string_view error;  // empty: accepted
  };
  // The column is that of the bracket that opens level 257. Each object opening takes 5 bytes, so
  // it is 256 * 5 + 1 = 1281. The mixed opening takes 6 bytes for two levels, so 128 repeats fill
  // 768 columns and the next bracket is at 769.
  const Case cases[] = {
      {"200000 arrays", nested(200'000, "[", "", "]"), "syntax error at line 1, column 257: nesting deeper than 256 levels"},
      {"200000 objects", nested(200'000, "{\"k\":", "1", "}"),
       "syntax error at line 1, column 1281: nesting deeper than 256 levels"},
      {"mixed, on a later line", "\n" + nested(200'000, "[{\"a\":", "1", "}]"),
       "syntax error at line 2, column 769: nesting deeper than 256 levels"},
      {"one level too deep", nested(257, "[", "", "]"), "syntax error at line 1, column 257: nesting deeper than 256 levels"},
      {"at the limit", nested(256, "[", "", "]"), ""},
      {"siblings do not add up", "[" + nested(200, "[", "", "]") + "," + nested(200, "[", "", "]") + "]", ""},
      {"brackets inside strings", "[\"" + std::string(1000, '[') + "\"]", ""},
      {"escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", ""},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_strict(c.text);
    if (c.error.empty()) {
      // The streamed error is evaluated only when the check fails, so it is not asked of a result
      // that holds a value.
      EXPECT_TRUE(parsed.has_value()) << c.label << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.label;
      EXPECT_EQ(parsed.error(), c.error) << c.label;
    }
  }
}

TEST(Json, ParseStrictReadsNestedValuesWhole) {
  const auto parsed = parse_strict(R"({"a":[1,{"b":[true,null,"x"]},2.5],"c":{}})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // Comparing the whole text shows a value that landed in the wrong container, or an empty object
  // that got lost.
  EXPECT_EQ(dump(*parsed), R"({"a":[1,{"b":[true,null,"x"]},2.5],"c":{}})");
}

TEST(Json, KeepsInsertionOrderWhenWriting) {
  Json record;
  record["zeta"] = 1;
  record["alpha"] = nullptr;
  // Sorted keys would put alpha first.
  EXPECT_EQ(dump(record), R"({"zeta":1,"alpha":null})");
}

TEST(Json, DumpReplacesInvalidUtf8InsteadOfThrowing) {
  Json record;
  record["text"] = std::string("a\xFF");
  // The stray byte becomes U+FFFD, which is EF BF BD in UTF-8; the letter before it stays.
  EXPECT_EQ(dump(record), "{\"text\":\"a\xEF\xBF\xBD\"}");
}

TEST(Json, FloatsPrintInTheirShortestForm) {
  // As a double, 0.9f is about 0.89999998; the digits written must be the fewest that still give
  // the same float.
  EXPECT_EQ(dump(float_json(0.9f)), "0.9");
  EXPECT_EQ(dump(float_json(0.1f)), "0.1");
  EXPECT_EQ(dump(float_json(1.0f)), "1.0");
  EXPECT_EQ(dump(float_json(1e-7f)), "1e-07");
}

TEST(Json, WordEnumsReadExactWordsOnly) {
  EXPECT_EQ(read_word<Fruit>(Json("blood_orange")).value(), Fruit::BloodOrange);
  // Apple is the enumerator's name, not its word, so it is refused: matching is exact in case and
  // goes by words alone.
  EXPECT_EQ(read_word<Fruit>(Json("Apple")).error(),
            "unknown variant `Apple`, expected `apple` or `blood_orange`");
  // A value that is no string gets a type error, without the list of words.
  EXPECT_EQ(read_word<Fruit>(Json(3)).error(), "invalid type: integer `3`, expected a variant word");
  EXPECT_EQ(dump(word_json(Fruit::Apple)), "\"apple\"");
}

TEST(Json, UnknownVariantListsEveryAcceptedWord) {
  const std::string_view words[] = {"code", "customer_service", "creative", "general"};
  // Two words are joined by "or", as in the Fruit error; four are listed after "one of".
  EXPECT_EQ(unknown_variant("Code", words),
            "unknown variant `Code`, expected one of `code`, `customer_service`, `creative`, `general`");
}

TEST(Json, LeafReadersNameTheUnexpectedValue) {
  EXPECT_EQ(read_string(Json(true)).error(), "invalid type: boolean `true`, expected a string");
  // The right JSON type with a number out of range is an invalid value, not an invalid type: u64
  // starts at 0 and u8 ends at 255.
  EXPECT_EQ(read_u64(Json(-1)).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_u8(Json(256)).error(), "invalid value: integer `256`, expected u8");
  // Digits in a string are not converted to a number.
  EXPECT_EQ(read_u8(Json("3")).error(), "invalid type: string \"3\", expected u8");
  EXPECT_EQ(read_i64(Json(-5)).value(), -5);
  EXPECT_EQ(read_string_list(Json::parse(R"(["a",1])")).error(),
            "invalid type: integer `1`, expected a string");
}

TEST(Json, RecordReaderTakesObjectOrExactArray) {
  // The shape does not let an array end early, so an array must have exactly two elements.
  const RecordReader::Shape shape{"Pair", 2, true};
  // Runs the stages in order and returns the first error: parsing, opening, then each field.
  auto read = [&](std::string_view text) -> std::expected<std::pair<std::string, std::optional<bool>>, std::string> {
    auto value = parse_strict(text);
    if (!value) return std::unexpected(value.error());
    auto reader = RecordReader::open(*value, shape);
    if (!reader) return std::unexpected(reader.error());
    // A field is given by its key for objects and by its position for arrays, so name is element 0
    // of ["y",true].
    auto name = reader->required("name", 0, read_string);
    if (!name) return std::unexpected(name.error());
    auto flag = reader->optional("flag", 1, read_bool);
    if (!flag) return std::unexpected(flag.error());
    return std::pair{*name, *flag};
  };
  // The unknown key is ignored, and the absent flag is no error.
  EXPECT_EQ(read(R"({"name":"x","extra":[1,2]})")->first, "x");
  EXPECT_EQ(read(R"({"name":"x","flag":null})")->second, std::nullopt);
  EXPECT_EQ(read(R"(["y",true])")->second, true);
  EXPECT_EQ(read(R"({"flag":true})").error(), "missing field `name`");
  EXPECT_EQ(read(R"(["y"])").error(), "invalid length 1, expected struct Pair with 2 elements");
  EXPECT_EQ(read(R"("text")").error(), "invalid type: string \"text\", expected struct Pair");
  // This error comes from parse_strict, before a reader is opened.
  EXPECT_EQ(read(R"({"name":"x","name":"y"})").error(), "duplicate field `name`");
}

TEST(Json, RecordReaderArrayThatMayEndEarly) {
  const RecordReader::Shape shape{.struct_name = "Triple", .field_count = 3, .accept_array = true,
                                  .array_may_end_early = true};
  const Json one = Json::array({"a"});
  auto reader = RecordReader::open(one, shape);
  ASSERT_TRUE(reader.has_value());
  EXPECT_NE(reader->find("first", 0), nullptr);
  // A field past the end of a short array gives a null pointer, not an error.
  EXPECT_EQ(reader->find("second", 1), nullptr);
  EXPECT_TRUE(RecordReader::open(Json::array({"a", "b", "c"}), shape).has_value());
  // Ending early does not allow an empty array, and four elements for three fields fail with a
  // different message.
  EXPECT_EQ(RecordReader::open(Json::array(), shape).error(), "invalid length 0, expected struct Triple with 3 elements");
  EXPECT_EQ(RecordReader::open(Json::array({1, 2, 3, 4}), shape).error(),
            "invalid length 4, expected fewer elements in array");
}

TEST(Json, RecordReaderRefusesArraysWhereTheRecordDoesNot) {
  const Json value = Json::array({"a"});
  // The length fits the one field, so the refusal comes from the shape not accepting arrays.
  EXPECT_EQ(RecordReader::open(value, {"Only", 1, false}).error(), "invalid type: sequence, expected struct Only");
}

}  // namespace
}  // namespace json
}  // namespace talvoro::common
