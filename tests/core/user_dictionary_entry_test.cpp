/*
 * Covers the JSON form of a user dictionary entry in both directions, and its conversion to the
 * DictEntry used at run time. Writing is compared as exact text, which fixes key order as well as
 * values. Reading goes through the local read helper, which chains the strict parser and the input
 * reader, and accepts an object or a positional array. Error texts are compared word for word.
 */
#include "core/domain_models/user_dictionary_entry.hpp"

#include <gtest/gtest.h>

namespace talvoro::core {
namespace {

using common::json::dump;
using common::json::parse_strict;

// A parser failure and a reader failure come out through the same error string, so a test can
// state the expected text without knowing which stage refused the input.
std::expected<UserDictionaryEntryInput, std::string> read(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) {
    return std::unexpected(value.error());
  }
  return read_user_dictionary_entry_input(*value);
}

TEST(UserDictionaryEntry, WritesSixteenKeysInOrderWithTypeAndNulls) {
  const UserDictionaryEntry entry{.id = 7, .term = "通义千问", .aliases = {"通义前问", "tongyi"}, .layer = {"normalize"},
                                  .scope = {"general"}, .priority = 80, .updated_at = "2025-03-01 10:00:00"};
  // The field entry_type is written under the key "type", and unset optionals appear as null
  // instead of being left out.
  EXPECT_EQ(dump(to_json(entry)),
            R"({"id":7,"term":"通义千问","aliases":["通义前问","tongyi"],"type":"general","layer":["normalize"],)"
            R"("scope":["general"],"priority":80,"language":null,"case_sensitive":false,"style_only":false,)"
            R"("notes":null,"is_user_defined":true,"enabled":true,"created_at":null,)"
            R"("updated_at":"2025-03-01 10:00:00","source":"manual"})");
}

TEST(UserDictionaryEntry, ToDictEntryMarksTheLayerAsTheUsersOwn) {
  struct Case {
    std::vector<std::string> layer;
    std::vector<std::string> expected;
  };
  // The mark is skipped only when the list already ends with it. With "user_dict" in front of
  // "protect" it is appended a second time.
  const Case cases[] = {
      {{"normalize"}, {"normalize", "user_dict"}},
      {{"user_dict"}, {"user_dict"}},
      {{}, {"user_dict"}},
      {{"user_dict", "protect"}, {"user_dict", "protect", "user_dict"}},
  };
  for (const Case& c : cases) {
    const UserDictionaryEntry entry{.id = 3, .term = "Kubernetes", .aliases = {"k8s"}, .entry_type = "tech",
                                    .layer = c.layer, .scope = {"code"}, .priority = 90, .language = "en",
                                    .case_sensitive = true, .enabled = false};
    // The entry is disabled and still converts: leaving out disabled entries is not the job of
    // this conversion.
    const DictEntry converted = entry.to_dict_entry();
    EXPECT_EQ(converted, (DictEntry{.term = "Kubernetes", .aliases = {"k8s"}, .entry_type = "tech",
                                    .layer = c.expected, .scope = {"code"}, .priority = 90}));
  }
}

TEST(UserDictionaryEntryInput, ReadsObjectsWithEitherTypeKeyAndDefaults) {
  EXPECT_EQ(read(R"({"term":"飞书"})").value(), UserDictionaryEntryInput{.term = "飞书"});
  EXPECT_EQ(read(R"({"term":"飞书","entry_type":"product"})")->entry_type, "product");
  // Keys the reader does not know, such as "extra", are ignored.
  EXPECT_EQ(read(R"({"term":"飞书","type":"product","extra":{"x":1}})")->entry_type, "product");
  // A null "type" leaves entry_type at its default, which is why the expected value does not set
  // it. 255 is the top of the range the reader takes.
  EXPECT_EQ(read(R"({"term":"t","aliases":["a","b"],"type":null,"layer":["l"],"scope":["s"],"priority":255,)"
                 R"("language":"zh","case_sensitive":true,"style_only":true,"notes":"n","is_user_defined":false})")
                .value(),
            (UserDictionaryEntryInput{.term = "t", .aliases = {"a", "b"}, .layer = {"l"}, .scope = {"s"},
                                      .priority = 255, .language = "zh", .case_sensitive = true, .style_only = true,
                                      .notes = "n", .is_user_defined = false}));
}

TEST(UserDictionaryEntryInput, ReadsArraysThatStopEarly) {
  EXPECT_EQ(read(R"(["飞书"])").value(), UserDictionaryEntryInput{.term = "飞书"});
  // Array values are taken by position: term, aliases, type, layer, scope, priority. Whatever
  // comes after the last given element keeps its default.
  EXPECT_EQ(read(R"(["t",["a"],"product",[],[],7])").value(),
            (UserDictionaryEntryInput{.term = "t", .aliases = {"a"}, .entry_type = "product", .priority = 7}));
  EXPECT_TRUE(read(R"(["t",[],null,[],[],null,null,false,false,null,true])").has_value());
}

TEST(UserDictionaryEntryInput, RefusesWhatTheStrictReaderRefuses) {
  struct Case {
    const char* text;
    const char* error;
  };
  // An array may hold one to eleven elements, so zero and twelve are both refused. "type" and
  // "entry_type" fill the same field, and giving both counts as a duplicate.
  const Case cases[] = {
      {R"({"aliases":[]})", "missing field `term`"},
      {R"({"term":"a","term":"b"})", "duplicate field `term`"},
      {R"({"term":"a","type":"x","entry_type":"y"})", "duplicate field `type`"},
      {R"([])", "invalid length 0, expected struct UserDictionaryEntryInput with 11 elements"},
      {R"(["t",[],null,[],[],null,null,false,false,null,true,1])", "invalid length 12, expected fewer elements in array"},
      {R"("t")", "invalid type: string \"t\", expected struct UserDictionaryEntryInput"},
      {R"({"term":"a","priority":256})", "invalid value: integer `256`, expected u8"},
      {R"({"term":"a","aliases":null})", "invalid type: null, expected a sequence"},
      {R"({"term":"a","case_sensitive":1})", "invalid type: integer `1`, expected a boolean"},
      // A wrong field is named before a missing term, as the other fields are read first.
      {R"({"priority":"high"})", "invalid type: string \"high\", expected u8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.text).error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace talvoro::core
