/*
 * Exercises the user dictionary calls of the database manager against a migrated SQLite file.
 * Entries go in through the manager's blocking calls, while raw SQL on the same file plants rows,
 * broken JSON or triggers and reads columns back as stored text. Results come back as expected
 * values whose error text starts with the step that failed, so tests compare messages as well as
 * entries. The tests depend on two kinds of entry, manual and learned, which differ in source,
 * default priority and which delete call removes them.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sqlite_file.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

using core::UserDictionaryEntry;
using core::UserDictionaryEntryInput;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// googletest constructs a new fixture object for each test, so a test adds the rows it needs
// itself and may rely on the first one getting id 1.
class DictionaryTableTest : public StorageSandbox, public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, which is why the tests dereference
  // db_ without checking it.
  void SetUp() override { ASSERT_TRUE(open_and_migrate(&db_)); }

  // ASSERT macros need a function returning void, so a failed insert is recorded with EXPECT and a
  // default entry is returned; the test then runs on and fails its own comparisons too. The
  // streamed error() is evaluated only when the check fails, which matters because an expected
  // that holds a value has no error to read.
  UserDictionaryEntry add(UserDictionaryEntryInput input) {
    auto entry = db_->insert_user_dictionary_entry_blocking(input);
    EXPECT_TRUE(entry.has_value()) << entry.error();
    return entry.value_or(UserDictionaryEntry{});
  }

  // Adds an entry the way learning does, with at most one alias. An empty alias gives an entry
  // with no aliases, not one holding an empty string.
  UserDictionaryEntry learn(std::string_view term, std::string_view alias) {
    auto entry = db_->insert_auto_dictionary_entry_blocking(term, alias);
    EXPECT_TRUE(entry.has_value()) << entry.error();
    return entry.value_or(UserDictionaryEntry{});
  }

  // Keeps the order the list call answers in, so an ElementsAre on the result checks sorting as
  // well as content. A failed list returns no terms but also records a failure, so a test
  // expecting an empty list cannot pass because of an error.
  std::vector<std::string> listed_terms() {
    std::vector<std::string> terms;
    const auto entries = db_->list_user_dictionary_entries_blocking();
    EXPECT_TRUE(entries.has_value()) << entries.error();
    for (const auto& entry : entries.value_or(std::vector<UserDictionaryEntry>{})) {
      terms.push_back(entry.term);
    }
    return terms;
  }

  std::shared_ptr<adapters::storage::DatabaseManager> db_;
};

TEST_F(DictionaryTableTest, ManualEntryTakesItsDefaultsAndReadsBack) {
  const UserDictionaryEntry entry = add({.term = "飞书妙记", .aliases = {"飞书秒记", "fei shu"}});
  EXPECT_EQ(entry.term, "飞书妙记");
  EXPECT_EQ(entry.aliases, (std::vector<std::string>{"飞书秒记", "fei shu"}));
  EXPECT_EQ(entry.entry_type, "general");
  EXPECT_EQ(entry.priority, 80);
  EXPECT_TRUE(entry.enabled);
  EXPECT_TRUE(entry.is_user_defined);
  EXPECT_EQ(entry.source, "manual");
  EXPECT_TRUE(entry.created_at.has_value());
  EXPECT_TRUE(entry.updated_at.has_value());
  EXPECT_EQ(entry.language, std::nullopt);
  // Reads the columns as text, past the decoding. Lists not given are stored as "[]" and not as
  // NULL, and non-ASCII aliases are stored unescaped.
  EXPECT_THAT(query_rows(db_file(), "SELECT aliases_json, layer_json, scope_json, case_sensitive FROM dictionary_entries"),
              ElementsAre(ElementsAre(R"(["飞书秒记","fei shu"])", "[]", "[]", "0")));
}

TEST_F(DictionaryTableTest, ManualEntryKeepsWhatTheInputGives) {
  const UserDictionaryEntry entry =
      add({.term = " Kubernetes ", .aliases = {"k8s"}, .entry_type = "tech", .layer = {"normalize"},
           .scope = {"code"}, .priority = 95, .language = "en", .case_sensitive = true, .style_only = true,
           .notes = "集群", .is_user_defined = false});
  // The spaces around the term are kept: inserting does not trim, unlike appending an alias, which
  // trims before it compares.
  EXPECT_EQ(entry.term, " Kubernetes ");
  EXPECT_EQ(entry.entry_type, "tech");
  EXPECT_EQ(entry.layer, std::vector<std::string>{"normalize"});
  EXPECT_EQ(entry.priority, 95);
  EXPECT_EQ(entry.language, "en");
  EXPECT_TRUE(entry.case_sensitive);
  EXPECT_TRUE(entry.style_only);
  EXPECT_EQ(entry.notes, "集群");
  // The input asked for false. The insert overrides it, since the list and query calls answer only
  // user-defined rows and would not return the entry otherwise.
  EXPECT_TRUE(entry.is_user_defined);
}

TEST_F(DictionaryTableTest, ListOrdersByPriorityThenTermIgnoringAsciiCaseThenId) {
  add({.term = "cherry", .priority = 80});
  add({.term = "Banana", .priority = 80});
  add({.term = "apple", .priority = 80});
  add({.term = "zeta", .priority = 90});
  add({.term = "banana", .priority = 80});
  execute_sql(db_file(), "INSERT INTO dictionary_entries (term, is_user_defined) VALUES ('shipped', 0)");
  // zeta leads with priority 90. The other four share 80 and sort by letter: apple comes before
  // Banana, which a plain byte order would reverse because "B" sorts below "a". Banana and banana
  // tie once case is ignored, so the one inserted first, with the lower id, goes ahead. The
  // shipped row is not user-defined and is left out.
  EXPECT_THAT(listed_terms(), ElementsAre("zeta", "apple", "Banana", "banana", "cherry"));
}

TEST_F(DictionaryTableTest, RowsReadWithTheirFallbacks) {
  execute_sql(db_file(),
              "INSERT INTO dictionary_entries (id, term, aliases_json, type, layer_json, scope_json, priority, "
              "case_sensitive, style_only, is_user_defined, enabled, created_at, updated_at, source) VALUES "
              "(5, 'sparse', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1, NULL, NULL, NULL, NULL),"
              "(6, 'loud', '[]', 'x', '[]', '[]', 999, 7, -1, 1, 0, NULL, NULL, 'auto'),"
              "(7, 'quiet', '[]', 'x', '[]', '[]', -3, 0, 0, 1, 2, NULL, NULL, 'auto')");
  const UserDictionaryEntry sparse = db_->query_user_dictionary_entry_blocking(5).value();
  // Compares the whole entry, so the fields not named here must equal their defaults: the NULL
  // list columns read as empty lists. A NULL priority reads as 50, not the 80 a new manual entry
  // gets, and a NULL enabled reads as true.
  EXPECT_EQ(sparse, (UserDictionaryEntry{.id = 5, .term = "sparse", .entry_type = "general", .priority = 50,
                                         .is_user_defined = true, .enabled = true, .source = "manual"}));
  const UserDictionaryEntry loud = db_->query_user_dictionary_entry_blocking(6).value();
  // Priorities are clamped to 0 through 255 on reading: 999 becomes 255 here, and -3 becomes 0 for
  // the quiet row. Flags count any non-zero integer as true, so 7, -1 and 2 all do.
  EXPECT_EQ(loud.priority, 255);
  EXPECT_TRUE(loud.case_sensitive);
  EXPECT_TRUE(loud.style_only);
  EXPECT_FALSE(loud.enabled);
  EXPECT_EQ(loud.source, "auto");
  const UserDictionaryEntry quiet = db_->query_user_dictionary_entry_blocking(7).value();
  EXPECT_EQ(quiet.priority, 0);
  EXPECT_TRUE(quiet.enabled);
}

TEST_F(DictionaryTableTest, AListColumnThatDoesNotDecodeFailsTheRowAndTheList) {
  add({.term = "good"});
  execute_sql(db_file(), "INSERT INTO dictionary_entries (id, term, aliases_json) VALUES (9, 'bad', '[\"a\",')");
  // The row with the cut-off JSON array is not skipped: it fails the whole list, although the
  // entry "good" decodes. The planted insert names no is_user_defined, so the column's default is
  // what makes the row visible to these calls.
  const auto list = db_->list_user_dictionary_entries_blocking();
  ASSERT_FALSE(list.has_value());
  EXPECT_THAT(list.error(), StartsWith("read user dictionary row failed: decode user dictionary aliases_json failed: "));
  const auto one = db_->query_user_dictionary_entry_blocking(9);
  ASSERT_FALSE(one.has_value());
  // Reading a single row puts its id in the message, with the cause in brackets; the list's
  // message has no id.
  EXPECT_THAT(one.error(), StartsWith("read user dictionary row failed: 9 (decode user dictionary aliases_json failed: "));

  // Repairs aliases_json so that scope_json is the only column left to fail. "[1]" is valid JSON,
  // but its element is not a string.
  execute_sql(db_file(), "UPDATE dictionary_entries SET aliases_json = '[]', scope_json = '[1]' WHERE id = 9");
  EXPECT_EQ(db_->query_user_dictionary_entry_blocking(9).error(),
            "read user dictionary row failed: 9 (decode user dictionary scope_json failed: "
            "invalid type: integer `1`, expected a string)");
}

TEST_F(DictionaryTableTest, QueryAnswersOnlyUserDefinedRows) {
  execute_sql(db_file(), "INSERT INTO dictionary_entries (id, term, is_user_defined) VALUES (3, 'shipped', 0)");
  // A row that exists but is not user-defined gets the same answer as an id that does not exist.
  EXPECT_EQ(db_->query_user_dictionary_entry_blocking(3).error(), "user dictionary entry not found: 3");
  EXPECT_EQ(db_->query_user_dictionary_entry_blocking(404).error(), "user dictionary entry not found: 404");
}

TEST_F(DictionaryTableTest, UpdateRewritesTheEditableColumnsOnly) {
  // Starts from a learned entry because its source, priority and layers differ from the manual
  // defaults, which shows which columns the update rewrites.
  const UserDictionaryEntry learned = learn("通义千问", "通义前问");
  // Switched off beforehand, so that the check on enabled below can tell a kept value from the
  // default of true.
  ASSERT_TRUE(db_->set_user_dictionary_entry_enabled_blocking(learned.id, false));
  auto updated = db_->update_user_dictionary_entry_blocking(
      learned.id, {.term = "通义千问", .aliases = {"通义钱文"}, .scope = {"general"}, .notes = "改过"});
  ASSERT_TRUE(updated.has_value()) << updated.error();
  EXPECT_EQ(updated->aliases, std::vector<std::string>{"通义钱文"});
  EXPECT_EQ(updated->entry_type, "general");
  // The update replaces and does not merge: a priority left out of the input goes from the learned
  // 85 to the default 80, and the learned layers become an empty list.
  EXPECT_EQ(updated->priority, 80);
  EXPECT_EQ(updated->layer, std::vector<std::string>{});
  EXPECT_EQ(updated->notes, "改过");
  EXPECT_FALSE(updated->enabled);
  EXPECT_EQ(updated->source, "auto");
  EXPECT_EQ(updated->created_at, learned.created_at);

  EXPECT_EQ(db_->update_user_dictionary_entry_blocking(777, {.term = "x"}).error(),
            "user dictionary entry not found: 777");
}

TEST_F(DictionaryTableTest, EnabledCanBeSwitchedOnAUserDefinedRow) {
  const UserDictionaryEntry entry = add({.term = "钉钉"});
  EXPECT_FALSE(db_->set_user_dictionary_entry_enabled_blocking(entry.id, false)->enabled);
  EXPECT_TRUE(db_->set_user_dictionary_entry_enabled_blocking(entry.id, true)->enabled);
  EXPECT_EQ(db_->set_user_dictionary_entry_enabled_blocking(55, true).error(), "user dictionary entry not found: 55");
}

TEST_F(DictionaryTableTest, DeletingAManualOrALearnedEntry) {
  const UserDictionaryEntry manual = add({.term = "manual"});
  const UserDictionaryEntry learned = learn("learned", "");
  // The delete for learned entries answers false for a manual one, as a success without effect and
  // not an error. The general delete below removes either kind, and answers false once the row is
  // gone.
  EXPECT_FALSE(db_->delete_auto_dictionary_entry_blocking(manual.id).value());
  EXPECT_THAT(listed_terms(), ElementsAre("learned", "manual"));
  EXPECT_TRUE(db_->delete_user_dictionary_entry_blocking(learned.id).value());
  EXPECT_FALSE(db_->delete_user_dictionary_entry_blocking(learned.id).value());
  EXPECT_TRUE(db_->delete_auto_dictionary_entry_blocking(learn("again", "").id).value());
  EXPECT_THAT(listed_terms(), ElementsAre("manual"));
}

TEST_F(DictionaryTableTest, TermExistsIsExactAndCaseSensitive) {
  add({.term = "GitHub"});
  // GitHub is the first row in this test's table, hence id 1. It is switched off to show that a
  // disabled term still counts as existing.
  ASSERT_TRUE(db_->set_user_dictionary_entry_enabled_blocking(1, false));
  EXPECT_TRUE(db_->term_exists_in_user_dictionary_blocking("GitHub").value());
  EXPECT_FALSE(db_->term_exists_in_user_dictionary_blocking("github").value());
  EXPECT_FALSE(db_->term_exists_in_user_dictionary_blocking("GitHub ").value());
  execute_sql(db_file(), "INSERT INTO dictionary_entries (term, is_user_defined) VALUES ('shipped', 0)");
  EXPECT_FALSE(db_->term_exists_in_user_dictionary_blocking("shipped").value());
}

TEST_F(DictionaryTableTest, LearnedEntryHasTheFixedValuesOfLearning) {
  const UserDictionaryEntry entry = learn("Claude", "克劳德");
  EXPECT_EQ(entry.aliases, std::vector<std::string>{"克劳德"});
  EXPECT_EQ(entry.entry_type, "general");
  EXPECT_EQ(entry.priority, 85);
  EXPECT_EQ(entry.layer, (std::vector<std::string>{"asr_hotword", "normalize", "protect"}));
  EXPECT_EQ(entry.scope, (std::vector<std::string>{"general", "code", "customer_service", "creative"}));
  EXPECT_EQ(entry.source, "auto");
  EXPECT_TRUE(entry.enabled);
  EXPECT_FALSE(entry.case_sensitive);
  EXPECT_THAT(query_rows(db_file(), "SELECT layer_json, scope_json FROM dictionary_entries"),
              ElementsAre(ElementsAre(R"(["asr_hotword","normalize","protect"])",
                                      R"(["general","code","customer_service","creative"])")));
  EXPECT_TRUE(learn("Cursor", "").aliases.empty());
}

// The append has three outcomes: an error, a success holding no entry when there is nothing to
// append to or nothing to add, and a success holding the entry. The tests therefore unwrap twice.
TEST_F(DictionaryTableTest, AppendingAnAliasToALearnedEntry) {
  // Alias equal to the term, or blank: nothing happens.
  EXPECT_EQ(db_->append_auto_dictionary_alias_blocking(" 豆包 ", "豆包").value(), std::nullopt);
  // U+3000 is the ideographic space, so blank covers more than ASCII whitespace.
  EXPECT_EQ(db_->append_auto_dictionary_alias_blocking("豆包", " \u3000").value(), std::nullopt);
  // No learned entry; a manual one does not count.
  add({.term = "豆包", .aliases = {"逗包"}});
  EXPECT_EQ(db_->append_auto_dictionary_alias_blocking("豆包", "都包").value(), std::nullopt);

  const UserDictionaryEntry first = learn("豆包", "斗包");
  // Learning the same term twice makes two rows. The append below changes only the earlier one,
  // and the second keeps its empty list.
  const UserDictionaryEntry second = learn("豆包", "");
  // Both arguments are trimmed: the term still matches without its leading space, and the alias is
  // stored without its trailing one.
  auto appended = db_->append_auto_dictionary_alias_blocking(" 豆包", "兜包 ");
  ASSERT_TRUE(appended.has_value() && appended->has_value());
  EXPECT_EQ((*appended)->id, first.id);
  EXPECT_EQ((*appended)->aliases, (std::vector<std::string>{"斗包", "兜包"}));
  EXPECT_TRUE(db_->query_user_dictionary_entry_blocking(second.id)->aliases.empty());

  // Already there, after trimming either side: the unchanged entry.
  execute_sql(db_file(), "UPDATE dictionary_entries SET aliases_json = '[\" 斗包 \",\"兜包\"]', updated_at = 'then' "
                         "WHERE id = " + std::to_string(first.id));
  auto unchanged = db_->append_auto_dictionary_alias_blocking("豆包", "斗包");
  ASSERT_TRUE(unchanged.has_value() && unchanged->has_value());
  EXPECT_EQ((*unchanged)->aliases, (std::vector<std::string>{" 斗包 ", "兜包"}));
  // The planted 'then' is still there, so the append wrote nothing; the spaces in the stored alias
  // are likewise left as they were.
  EXPECT_EQ((*unchanged)->updated_at, "then");
}

TEST_F(DictionaryTableTest, AppendingToAnUndecodableListFails) {
  const UserDictionaryEntry learned = learn("Gemini", "");
  execute_sql(db_file(), "UPDATE dictionary_entries SET aliases_json = 'oops' WHERE id = " + std::to_string(learned.id));
  // The append fails instead of starting a new list over the unreadable one. Its message lacks the
  // "read user dictionary row failed" prefix of the query call.
  const auto appended = db_->append_auto_dictionary_alias_blocking("Gemini", "杰米尼");
  ASSERT_FALSE(appended.has_value());
  EXPECT_THAT(appended.error(), StartsWith("decode user dictionary aliases_json failed: "));
}

TEST_F(DictionaryTableTest, TextThatIsNotUtf8CannotBeEncoded) {
  // The bytes 0xFF and 0xFE never occur in UTF-8, so the alias list cannot be encoded and the
  // entry is refused before a row is written.
  const auto inserted = db_->insert_user_dictionary_entry_blocking({.term = "x", .aliases = {"\xff\xfe"}});
  ASSERT_FALSE(inserted.has_value());
  EXPECT_THAT(inserted.error(), StartsWith("encode string list failed: "));
  EXPECT_TRUE(listed_terms().empty());
  // A learned alias that cannot be stored is dropped; the term is kept.
  EXPECT_TRUE(learn("term", "\xff").aliases.empty());
}

TEST_F(DictionaryTableTest, FailedWritesCarryTheirStep) {
  const UserDictionaryEntry entry = add({.term = "kept"});
  const UserDictionaryEntry learned = learn("learned", "");
  // The triggers go in after both entries, because no_insert would block those too. SQLite fires
  // them once per affected row, so the update and delete calls below need ids of existing rows to
  // reach the RAISE. Each trigger has its own text, which shows that the engine's message is
  // passed on after the step's name.
  execute_sql(db_file(),
              "CREATE TRIGGER no_insert BEFORE INSERT ON dictionary_entries BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"
              "CREATE TRIGGER no_update BEFORE UPDATE ON dictionary_entries BEGIN SELECT RAISE(ABORT, 'read only'); END;"
              "CREATE TRIGGER no_delete BEFORE DELETE ON dictionary_entries BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  EXPECT_EQ(db_->insert_user_dictionary_entry_blocking({.term = "x"}).error(),
            "insert user dictionary entry failed: disk is full");
  EXPECT_EQ(db_->insert_auto_dictionary_entry_blocking("x", "y").error(),
            "insert auto dictionary entry failed: disk is full");
  EXPECT_EQ(db_->update_user_dictionary_entry_blocking(entry.id, {.term = "y"}).error(),
            "update user dictionary entry failed: read only");
  EXPECT_EQ(db_->set_user_dictionary_entry_enabled_blocking(entry.id, false).error(),
            "set user dictionary enabled failed: read only");
  // The alias has to be new to the entry: one already there would return the entry unchanged,
  // without a write to fail.
  EXPECT_EQ(db_->append_auto_dictionary_alias_blocking("learned", "alias").error(),
            "append auto dictionary alias failed: read only");
  EXPECT_EQ(db_->delete_user_dictionary_entry_blocking(entry.id).error(), "delete user dictionary entry failed: kept");
  EXPECT_EQ(db_->delete_auto_dictionary_entry_blocking(learned.id).error(), "delete auto dictionary entry failed: kept");
  // Learned entries rank higher (85) than manual ones without a priority (80).
  EXPECT_THAT(listed_terms(), ElementsAre("learned", "kept"));
}

}  // namespace
}  // namespace talvoro::testing
