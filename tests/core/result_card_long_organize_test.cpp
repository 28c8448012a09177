/*
 * Checks the JSON form of ResultCardLongOrganize in both directions. Writing goes through to_json
 * and dump and is compared as exact text; reading goes through parse_card, which chains the strict
 * JSON parser and the card reader. The cases fix which fields may be left out, that an object and
 * an array are both read, and the exact error text and reason given for malformed cards.
 */
#include <gtest/gtest.h>

#include "core/domain_models/result_card_long_organize.hpp"

namespace talvoro::core {
namespace {

using common::json::dump;
using common::json::parse_strict;

using Reason = ResultCardReadError::Reason;

// Folds a syntax error from parse_strict into the card's own error type as InvalidValue, so a test
// sees one error type whichever stage refuses. A MissingField reason can therefore come only from
// the card reader.
std::expected<ResultCardLongOrganize, ResultCardReadError> parse_card(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) {
    return std::unexpected(ResultCardReadError{Reason::InvalidValue, std::move(value.error())});
  }
  return read_result_card_long_organize(*value);
}

TEST(ResultCardLongOrganize, AbsentListsAreOmittedAndEmptyListsWritten) {
  ResultCardLongOrganize card{.card_kind = "meeting", .body = "周会纪要", .outline = {"进度", "风险"}};
  // Comparing whole text also fixes the key order and that Chinese characters are written as they
  // are, not as escape sequences.
  EXPECT_EQ(dump(to_json(card)), R"({"card_kind":"meeting","body":"周会纪要","outline":["进度","风险"]})");

  // An engaged but empty list stays distinct from an absent one: action_items is written as [],
  // while risks, still unset, leaves no key.
  card.action_items = std::vector<std::string>{};
  card.next_steps = std::vector<std::string>{"周五发版"};
  EXPECT_EQ(dump(to_json(card)),
            R"({"card_kind":"meeting","body":"周会纪要","outline":["进度","风险"],"action_items":[],)"
            R"("next_steps":["周五发版"]})");
}

TEST(ResultCardLongOrganize, WrittenCardReadsBackEqual) {
  // The empty outline must still be written, because the reader refuses a card without that key.
  const ResultCardLongOrganize card{.card_kind = "plan",
                                    .body = "b",
                                    .outline = {},
                                    .action_items = std::vector<std::string>{"a1"},
                                    .risks = std::vector<std::string>{"r1", "r2"},
                                    .next_steps = std::nullopt};
  EXPECT_EQ(parse_card(dump(to_json(card))).value(), card);
}

TEST(ResultCardLongOrganize, ReadsObjectWithUnknownKeysAndNullLists) {
  // A null optional list reads the same as a key left out, so risks and action_items both end up
  // unset.
  const auto card = parse_card(R"({"extra":1,"card_kind":"k","body":"b","outline":["o"],"risks":null})");
  ASSERT_TRUE(card.has_value()) << card.error().text;
  EXPECT_EQ(card->outline, std::vector<std::string>{"o"});
  EXPECT_FALSE(card->risks.has_value());
  EXPECT_FALSE(card->action_items.has_value());
}

TEST(ResultCardLongOrganize, ReadsTheSixElementArrayForm) {
  // Array elements are taken by position, so the null in fifth place is needed to leave risks
  // unset while next_steps still gets "n".
  const auto card = parse_card(R"(["k","b",["o"],["a"],null,["n"]])");
  ASSERT_TRUE(card.has_value()) << card.error().text;
  EXPECT_EQ(*card, (ResultCardLongOrganize{.card_kind = "k",
                                           .body = "b",
                                           .outline = {"o"},
                                           .action_items = std::vector<std::string>{"a"},
                                           .risks = std::nullopt,
                                           .next_steps = std::vector<std::string>{"n"}}));
}

// The reason says whether a required field was missing; a wrong value before a missing field is
// the value's fault.
TEST(ResultCardLongOrganize, RefusesMalformedCardsWithTheReaderTextsAndTheirReason) {
  struct Case {
    std::string_view text;
    ResultCardReadError error;
  };
  // A short array is a length error and not a missing field. In the row with card_kind 7, body is
  // missing as well, yet the integer is what gets reported. The last row shows that outline,
  // unlike the optional lists, refuses null.
  const Case cases[] = {
      {R"({"card_kind":"k","body":"b"})", {Reason::MissingField, "missing field `outline`"}},
      {R"({"body":"b","outline":[]})", {Reason::MissingField, "missing field `card_kind`"}},
      {R"({"card_kind":"k","card_kind":"k2","body":"b","outline":[]})",
       {Reason::InvalidValue, "duplicate field `card_kind`"}},
      {R"(["k","b",[]])",
       {Reason::InvalidValue, "invalid length 3, expected struct ResultCardLongOrganize with 6 elements"}},
      {R"("card")", {Reason::InvalidValue, "invalid type: string \"card\", expected struct ResultCardLongOrganize"}},
      {R"(7)", {Reason::InvalidValue, "invalid type: integer `7`, expected struct ResultCardLongOrganize"}},
      {R"({"card_kind":"k","body":"b","outline":"o"})",
       {Reason::InvalidValue, "invalid type: string \"o\", expected a sequence"}},
      {R"({"card_kind":"k","body":"b","outline":[],"risks":[1]})",
       {Reason::InvalidValue, "invalid type: integer `1`, expected a string"}},
      {R"({"card_kind":7,"outline":[]})", {Reason::InvalidValue, "invalid type: integer `7`, expected a string"}},
      {R"({"card_kind":"k","body":"b","outline":null})", {Reason::InvalidValue, "invalid type: null, expected a sequence"}},
  };
  for (const Case& c : cases) {
    const auto card = parse_card(c.text);
    // Stops here on an unexpected success, since calling error() on an expected that holds a value
    // is undefined.
    ASSERT_FALSE(card.has_value()) << c.text;
    EXPECT_EQ(card.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace talvoro::core
