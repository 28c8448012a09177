/*
 * Checks the validation an entry passes before it is stored: texts are trimmed, lists are
 * normalised, blanks take defaults, and the first broken rule is reported with a fixed text.
 * Successful cases compare the returned input, failing ones the exact error. The last test sets
 * the JSON reader apart from the validator, as each has its own limit for the priority.
 */
#include "core/user_dictionary_service/user_dictionary_validation.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/expected_error.hpp"

namespace talvoro::core {
namespace {

namespace repo = user_dictionary_repository;
using testing::error_of;

// Repeats a whole piece, so a multi-byte character can be used to show that limits count
// characters: 128 times "字" is 384 bytes and still fits a limit of 128.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

std::vector<std::string> items(std::size_t count, const std::string& item) { return std::vector<std::string>(count, item); }

TEST(ValidateUserDictionaryInput, ATermAloneTakesEveryDefault) {
  const auto valid = repo::validate_user_dictionary_input({.term = "  飞书妙记 \u3000"});
  ASSERT_TRUE(valid.has_value()) << valid.error();
  // The whole struct is compared, so a change to any default shows up here. An empty layer list
  // becomes all three layers, and an empty scope list becomes "general".
  EXPECT_EQ(*valid, (UserDictionaryEntryInput{.term = "飞书妙记",
                                              .aliases = {},
                                              .entry_type = "general",
                                              .layer = {"asr_hotword", "normalize", "protect"},
                                              .scope = {"general"},
                                              .priority = 80,
                                              .is_user_defined = true}));
}

TEST(ValidateUserDictionaryInput, NormalisesListsAndTexts) {
  const auto valid = repo::validate_user_dictionary_input({.term = "GPT-4",
                                                           .aliases = {" GPT4 ", "gpt4", "", "Gpt4", "  "},
                                                           .entry_type = "  ",
                                                           .layer = {"ASR_HOTWORD", " protect "},
                                                           .scope = {"Code", "code"},
                                                           .priority = 100,
                                                           .language = " en ",
                                                           .case_sensitive = true,
                                                           .style_only = true,
                                                           .notes = "\u3000",
                                                           .is_user_defined = true});
  ASSERT_TRUE(valid.has_value()) << valid.error();
  // Of five aliases, three become "gpt4" after trimming and lower-casing and two are blank, which
  // leaves one.
  EXPECT_EQ(valid->aliases, std::vector<std::string>{"gpt4"});
  EXPECT_EQ(valid->entry_type, "general");
  EXPECT_EQ(valid->layer, (std::vector<std::string>{"asr_hotword", "protect"}));
  EXPECT_EQ(valid->scope, std::vector<std::string>{"code"});
  EXPECT_EQ(valid->priority, 100);
  EXPECT_EQ(valid->language, "en");
  // Notes made only of white space, here U+3000, are turned into no value instead of an empty
  // string.
  EXPECT_EQ(valid->notes, std::nullopt);
  EXPECT_TRUE(valid->case_sensitive);
  EXPECT_TRUE(valid->style_only);
}

TEST(ValidateUserDictionaryInput, ErrorTextsInCheckOrder) {
  struct Case {
    std::string name;
    UserDictionaryEntryInput input;
    std::string error;
  };
  // The first and last rows break two rules at once and so fix which is checked first; the others
  // break one. List sizes are checked on the raw input: 33 blank aliases are too many although
  // none would be kept, and four equal layers are too many although they would merge into one.
  // Unknown layers and scopes are reported in lower case, as they are normalised before the
  // lookup.
  const std::vector<Case> cases = {
      {"user-defined false before an empty term", {.term = "", .is_user_defined = false},
       "user dictionary entries must keep is_user_defined=true"},
      {"empty term", {.term = " \u3000 "}, "term must not be empty"},
      {"long term", {.term = repeated("字", 129)}, "term must be at most 128 characters"},
      {"long type", {.term = "t", .entry_type = repeated("x", 65)}, "value must be at most 64 characters"},
      {"33 aliases, mostly blank", {.term = "t", .aliases = items(33, " ")}, "aliases must contain at most 32 items"},
      {"long alias", {.term = "t", .aliases = {repeated("字", 129)}}, "aliases item must be at most 128 characters"},
      {"four layers", {.term = "t", .layer = items(4, "protect")}, "layer must contain at most 3 items"},
      {"unknown layer", {.term = "t", .layer = {"Hotword"}}, "invalid layer value: hotword"},
      {"long layer", {.term = "t", .layer = {repeated("x", 65)}}, "layer item must be at most 64 characters"},
      {"five scopes", {.term = "t", .scope = items(5, "code")}, "scope must contain at most 4 items"},
      {"unknown scope", {.term = "t", .scope = {"Medical"}}, "invalid scope value: medical"},
      {"long notes", {.term = "t", .notes = repeated("字", 1001)}, "value must be at most 1000 characters"},
      {"long language", {.term = "t", .language = repeated("x", 65)}, "value must be at most 64 characters"},
      {"priority 101", {.term = "t", .priority = 101}, "priority must be between 0 and 100"},
      {"alias checked before layer", {.term = "t", .aliases = items(33, "a"), .layer = {"bad"}},
       "aliases must contain at most 32 items"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(repo::validate_user_dictionary_input(c.input)), c.error) << c.name;
  }
  // The exact limits are accepted: 128 characters for the term and 1000 for the notes.
  EXPECT_TRUE(repo::validate_user_dictionary_input({.term = repeated("字", 128), .notes = repeated("字", 1000)}));
  EXPECT_TRUE(repo::validate_user_dictionary_input({.term = "t", .priority = 0}));
}

TEST(ValidateUserDictionaryInput, JsonReaderRefusesPrioritiesOutsideAByte) {
  // Both values fall outside 0 to 255 and fail while the JSON is read. Values from 101 to 255 get
  // through the reader and are refused by the validator, as in the table above.
  for (const char* body : {R"({"term":"t","priority":-1})", R"({"term":"t","priority":256})"}) {
    EXPECT_FALSE(read_user_dictionary_entry_input(common::json::Json::parse(body)).has_value()) << body;
  }
  const auto entry_type = read_user_dictionary_entry_input(common::json::Json::parse(R"({"term":"t","entry_type":"brand"})"));
  ASSERT_TRUE(entry_type.has_value());
  // A type that is not blank is kept, where a blank one would have become "general".
  EXPECT_EQ(repo::validate_user_dictionary_input(*entry_type)->entry_type, "brand");
}

}  // namespace
}  // namespace talvoro::core
