// The user dictionary commands against a real database and the runtime dictionary they rebuild: the
// defaults of a stored input, the checks, enabling, deleting, taking back learned entries, and the
// degraded mode without a database.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_host.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::PageReplyValue;

// Every edit has to show up in two places: the stored entries, read through the list command, and
// the runtime dictionary, read through the hot words it gives out. `add` goes through the page
// command and hands back the stored record, whose id the later calls use. Learned entries are made
// directly on the service by `learned`, because they differ from manual ones only in how they were
// written. The last test stands outside the fixture, as it needs a host without a database.
class UserDictionaryCommandsTest : public ::testing::Test {
 protected:
  Json add(Json input) {
    auto reply = host.call("main", "add_user_dictionary_entry", {{"input", std::move(input)}});
    // The streamed `reply.error()` is evaluated only when the check fails, so it is not read from
    // a successful reply. After a failure the caller receives null.
    EXPECT_TRUE(reply.has_value()) << reply.error();
    return reply.value_or(Json());
  }
  // The hot words the next general dictation is given.
  std::vector<std::string> hotwords() const {
    // The terms are copied out, so the result stays valid after the read lock ends with this
    // function.
    std::vector<std::string> terms;
    auto dictionary = host.started().dictionary->read();
    EXPECT_TRUE(dictionary.has_value());
    for (const auto& hotword : (**dictionary)->hotwords_for_domain(core::Domain::General)) {
      terms.push_back(hotword.term);
    }
    return terms;
  }
  std::int64_t learned(const std::string& term) {
    auto written = host.services().user_dictionary->add_auto_entry_blocking(term, "");
    EXPECT_TRUE(written.has_value());
    // `std::get` throws if the write ended in any outcome other than `Learned`, so a test cannot
    // go on with the id of an entry that was not learned.
    return std::get<core::auto_dictionary_write::Learned>(*written).entry.id;
  }

  CommandHost host;
};

TEST_F(UserDictionaryCommandsTest, AnAddedTermGetsTheDefaultsAndReachesTheNextDictation) {
  // Only the term is given, padded with spaces; everything else checked below is filled in by the
  // command.
  const Json entry = add({{"term", "  塔沃罗  "}});
  EXPECT_EQ(entry["term"], "塔沃罗");
  EXPECT_EQ(entry["type"], "general");
  EXPECT_EQ(entry["layer"], Json::array({"asr_hotword", "normalize", "protect"}));
  EXPECT_EQ(entry["scope"], Json::array({"general"}));
  EXPECT_EQ(entry["priority"], 80);
  EXPECT_EQ(entry["enabled"], true);
  EXPECT_EQ(entry["is_user_defined"], true);
  EXPECT_EQ(entry["source"], "manual");
  std::vector<std::string> keys;
  for (const auto& [key, value] : entry.items()) {
    keys.push_back(key);
  }
  // The order of the keys is checked as well as their names, so a field added or moved in the
  // record has to be changed here.
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "term", "aliases", "type", "layer", "scope", "priority", "language",
                                           "case_sensitive", "style_only", "notes", "is_user_defined", "enabled",
                                           "created_at", "updated_at", "source"));
  EXPECT_THAT(hotwords(), ::testing::Contains("塔沃罗"));
  // The reply to the add equals the listed record in full, including id and timestamps, so a page
  // can use it without fetching the list again.
  EXPECT_EQ(host.call("main", "list_user_dictionary_entries"), PageReplyValue(Json::array({entry})));
}

TEST_F(UserDictionaryCommandsTest, InputsAreCheckedAndNormalisedBeforeAnythingIsStored) {
  struct Case {
    std::string label;
    Json input;
    std::string error;
  };
  // Each input breaks one rule except the first, which also has an empty term: its error names
  // `is_user_defined`, so that check precedes the term check.
  const std::vector<Case> refused{
      {"not user-defined, checked first", {{"term", ""}, {"is_user_defined", false}},
       "user dictionary entries must keep is_user_defined=true"},
      {"blank term", {{"term", "   "}}, "term must not be empty"},
      {"priority 101", {{"term", "t"}, {"priority", 101}}, "priority must be between 0 and 100"},
      {"unknown layer", {{"term", "t"}, {"layer", {"hotword"}}}, "invalid layer value: hotword"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(failure_of(host.call("main", "add_user_dictionary_entry", {{"input", c.input}})), c.error) << c.label;
  }
  // One check after all the refusals is enough, since a row stored by any of them would still be
  // listed.
  EXPECT_EQ(host.call("main", "list_user_dictionary_entries"), PageReplyValue(Json::array()));

  // 100 is accepted and 101 was refused above, which makes the upper bound inclusive.
  EXPECT_EQ(add({{"term", "a"}, {"priority", 100}})["priority"], 100);
  // Aliases are lowercased before duplicates are removed, so `Foo`, `foo` and `FOO` collapse into
  // one `foo`, and the blank one is dropped.
  EXPECT_EQ(add({{"term", "b"}, {"aliases", {"Foo", "foo", "FOO", "  "}}})["aliases"], Json::array({"foo"}));
  // The input names this field `entry_type`, while the record sent back calls it `type`.
  EXPECT_EQ(add({{"term", "c"}, {"entry_type", "product"}})["type"], "product");
}

TEST_F(UserDictionaryCommandsTest, ADisabledEntryStaysListedButLeavesTheRuntimeDictionary) {
  const auto id = add({{"term", "停用词"}})["id"].get<std::int64_t>();
  const auto disabled = host.call("main", "set_user_dictionary_entry_enabled", {{"id", id}, {"enabled", false}});
  ASSERT_TRUE(disabled.has_value()) << disabled.error();
  EXPECT_EQ((*disabled)["enabled"], false);
  // The runtime dictionary is rebuilt without the entry, while the next line finds it still listed
  // with `enabled` false, so it can be switched on again.
  EXPECT_THAT(hotwords(), ::testing::Not(::testing::Contains("停用词")));
  EXPECT_EQ((*host.call("main", "list_user_dictionary_entries"))[0]["enabled"], false);

  // A disabled entry can still be edited under its old id.
  const auto updated = host.call("main", "update_user_dictionary_entry", {{"id", id}, {"input", {{"term", "改名"}}}});
  ASSERT_TRUE(updated.has_value()) << updated.error();
  EXPECT_EQ((*updated)["term"], "改名");
  EXPECT_EQ(failure_of(host.call("main", "update_user_dictionary_entry", {{"id", 999}, {"input", {{"term", "x"}}}})),
            "user dictionary entry not found: 999");
}

TEST_F(UserDictionaryCommandsTest, DeletesAnswerWhetherARowWent) {
  const auto id = add({{"term", "删除我"}})["id"].get<std::int64_t>();
  // A positive id with no row is a normal answer, false; zero is an error, as the loop below
  // checks.
  EXPECT_EQ(host.call("main", "delete_user_dictionary_entry", {{"id", 424242}}), PageReplyValue(Json(false)));
  // All three commands get the same arguments; the two that take only an id ignore the extra
  // `enabled`.
  for (const std::string command :
       {"delete_user_dictionary_entry", "undo_auto_dict_entry", "set_user_dictionary_entry_enabled"}) {
    EXPECT_EQ(failure_of(host.call("main", command, {{"id", 0}, {"enabled", true}})), "id must be positive") << command;
  }
  EXPECT_EQ(host.call("main", "delete_user_dictionary_entry", {{"id", id}}), PageReplyValue(Json(true)));
  EXPECT_THAT(hotwords(), ::testing::Not(::testing::Contains("删除我")));
}

TEST_F(UserDictionaryCommandsTest, UndoTakesBackOnlyLearnedEntries) {
  const auto manual = add({{"term", "手动词"}})["id"].get<std::int64_t>();
  // Both entries exist before the log capture starts, so the lines compared below belong to the
  // undo calls.
  const auto auto_id = learned("学到的词");
  LogCapture log;
  // The id exists but belongs to a manual entry, so undo leaves it in place and answers false, as
  // a delete does for an unknown id.
  EXPECT_EQ(host.call("main", "undo_auto_dict_entry", {{"id", manual}}), PageReplyValue(Json(false)));
  EXPECT_EQ(host.call("main", "undo_auto_dict_entry", {{"id", auto_id}}), PageReplyValue(Json(true)));
  EXPECT_EQ(failure_of(host.call("main", "undo_auto_dict_entry", {{"id", -3}})), "id must be positive");
  // The prefix stops before the colon on purpose: it has to match both `undo:` and `undo_failed:`,
  // in the order of the three calls.
  EXPECT_THAT(log.with_prefix("[auto_dict] undo"),
              ::testing::ElementsAre(fmt::format("[auto_dict] undo: id={}, deleted=false", manual),
                                     fmt::format("[auto_dict] undo: id={}, deleted=true", auto_id),
                                     "[auto_dict] undo_failed: id=-3, err_class=delete_auto_entry"));
  const auto listed = host.call("main", "list_user_dictionary_entries");
  ASSERT_TRUE(listed.has_value());
  // Exactly one entry is left, the manual one, so undo removed the learned row and nothing else.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], manual);
  EXPECT_THAT(hotwords(), ::testing::Not(::testing::Contains("学到的词")));
}

TEST(UserDictionaryCommandsDegraded, WithoutADatabaseEveryCommandSaysSo) {
  CommandHost host({.with_database = false});
  // The arguments are all well formed, with positive ids and a filled term, so the missing service
  // is the only reason left for a refusal. Reads fail in the same way as writes and do not answer
  // with an empty list.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"list_user_dictionary_entries", Json::object()},
           {"add_user_dictionary_entry", {{"input", {{"term", "t"}}}}},
           {"update_user_dictionary_entry", {{"id", 1}, {"input", {{"term", "t"}}}}},
           {"set_user_dictionary_entry_enabled", {{"id", 1}, {"enabled", true}}},
           {"delete_user_dictionary_entry", {{"id", 1}}},
           {"undo_auto_dict_entry", {{"id", 1}}}}) {
    EXPECT_EQ(failure_of(host.call("main", command, args)), "user dictionary service unavailable") << command;
  }
}

}  // namespace
}  // namespace talvoro::testing
