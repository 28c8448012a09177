/*
 * Tests the service that stores user dictionary entries in SQLite and then rebuilds the dictionary
 * shared with the rest of the program. An edit is validated, written as a row, and followed by a
 * refresh that lists the rows, builds a new dictionary and installs it in the SharedDictionary.
 * The first fixture injects a builder that records its entries, so tests can see what was
 * installed, count builds and hold one midway. The second fixture uses the default builder and
 * looks at the resulting hotwords.
 */
#include "core/user_dictionary_service/stored_user_dictionary_service.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/expected_error.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::core {
namespace {

using namespace std::chrono_literals;
using testing::error_of;

// A runtime dictionary that only remembers what it was built from.
class ListedDictionary final : public DictionaryService {
 public:
  explicit ListedDictionary(std::vector<DictEntry> entries) : entries(std::move(entries)) {}
  // Both lookups give nothing, as the tests read the entries member directly.
  std::vector<Hotword> hotwords_for_domain(Domain) const override { return {}; }
  std::optional<AliasApplication> apply_aliases_for_domain_guarded(Domain, std::string_view) const override {
    return std::nullopt;
  }
  const std::vector<DictEntry> entries;
};

// Stands for the base entries handed to the service. They come first in each rebuilt dictionary,
// ahead of the stored ones.
const DictEntry kBaseEntry{.term = "微信", .aliases = {"威信"}, .layer = {"asr_hotword"}, .scope = {"general"}};

// Gives each test a migrated database, a shared dictionary and a service wired to both. Edits go
// through service_, and their effect is read back from shared_ or straight from the database file.
class UserDictionaryServiceTest : public testing::StorageSandbox, public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here ends SetUp, and gtest then skips the test body, so no test runs
    // without a service.
    ASSERT_TRUE(open_and_migrate(&db_));
    // The service is built here and not as a member initialiser because it needs the opened
    // database. The builder captures this and uses builds_ and build_hook_, so service_ is
    // declared after them and destroyed first.
    service_.emplace(db_, std::vector<DictEntry>{kBaseEntry}, shared_, [this](std::vector<DictEntry> entries) {
      // Counted before the hook runs, so a build that the hook is holding is already included.
      builds_.fetch_add(1);
      if (build_hook_) {
        build_hook_(entries);
      }
      return std::make_unique<ListedDictionary>(std::move(entries));
    });
  }

  // The terms of the installed dictionary, in order.
  std::vector<std::string> installed_terms() const {
    std::vector<std::string> terms;
    auto reader = shared_->read();
    EXPECT_TRUE(reader.has_value());
    // The chain goes through the result of read, then the guard, then the owning pointer. The cast
    // is needed because the slot is typed as the DictionaryService interface; another
    // implementation would give an empty list.
    if (const auto* listed = dynamic_cast<const ListedDictionary*>(reader->operator*().get())) {
      for (const DictEntry& entry : listed->entries) {
        terms.push_back(entry.term);
      }
    }
    return terms;
  }

  // Returns a copy, since the read guard is released on return and a later refresh may replace the
  // dictionary.
  std::vector<DictEntry> installed_entries() const {
    auto reader = shared_->read();
    const auto* listed = dynamic_cast<const ListedDictionary*>(reader->operator*().get());
    return listed != nullptr ? listed->entries : std::vector<DictEntry>{};
  }

  // ASSERT macros need a void function, so a failed add is recorded with EXPECT and a default
  // entry is returned in its place.
  UserDictionaryEntry add(UserDictionaryEntryInput input) {
    auto stored = service_->add_entry_blocking(std::move(input));
    EXPECT_TRUE(stored.has_value()) << stored.error();
    return stored.value_or(UserDictionaryEntry{});
  }

  std::shared_ptr<adapters::storage::DatabaseManager> db_;
  // Starts out empty, without even the base entry, so whatever a test finds in it was put there by
  // a rebuild.
  std::shared_ptr<SharedDictionary> shared_ = std::make_shared<SharedDictionary>(std::make_unique<ListedDictionary>(std::vector<DictEntry>{}));
  // Atomic because some tests run builds on several threads.
  std::atomic<int> builds_{0};
  // Left empty by most tests. When set, it runs inside the builder, before the new dictionary
  // exists.
  std::function<void(const std::vector<DictEntry>&)> build_hook_;
  std::optional<StoredUserDictionaryService> service_;
};

TEST_F(UserDictionaryServiceTest, AddStoresTheNormalisedEntryAndTheNextDictionaryHasIt) {
  // Aliases are trimmed and lower-cased before duplicates go: " GPT4 " and "gpt4" collapse into
  // one and the blank is dropped. The layer is lower-cased too.
  const UserDictionaryEntry entry = add({.term = "  飞书妙记  ", .aliases = {" GPT4 ", "gpt4", ""}, .layer = {"ASR_HOTWORD"}});
  EXPECT_EQ(entry.term, "飞书妙记");
  EXPECT_EQ(entry.aliases, std::vector<std::string>{"gpt4"});
  EXPECT_EQ(entry.layer, std::vector<std::string>{"asr_hotword"});
  EXPECT_EQ(entry.scope, std::vector<std::string>{"general"});
  EXPECT_EQ(entry.entry_type, "general");
  EXPECT_EQ(entry.priority, 80);
  EXPECT_TRUE(entry.enabled);
  EXPECT_EQ(entry.source, "manual");

  const auto installed = installed_entries();
  ASSERT_EQ(installed.size(), 2U);
  EXPECT_EQ(installed[0], kBaseEntry);
  // The stored entry has only "asr_hotword" as its layer. "user_dict" is added on the way into the
  // runtime dictionary.
  EXPECT_EQ(installed[1], (DictEntry{.term = "飞书妙记", .aliases = {"gpt4"}, .entry_type = "general",
                                     .layer = {"asr_hotword", "user_dict"}, .scope = {"general"}, .priority = 80}));
}

TEST_F(UserDictionaryServiceTest, AFailedValidationStoresNothingAndRebuildsNothing) {
  EXPECT_EQ(error_of(service_->add_entry_blocking({.term = "t", .layer = {"hotword"}})), "invalid layer value: hotword");
  EXPECT_EQ(error_of(service_->add_entry_blocking({.term = "t", .priority = 101})), "priority must be between 0 and 100");
  EXPECT_EQ(testing::query_column(db_file(), "SELECT COUNT(*) FROM dictionary_entries WHERE is_user_defined = 1"),
            std::vector<std::string>{"0"});
  // Zero also shows that constructing the service does not build anything.
  EXPECT_EQ(builds_.load(), 0);
}

TEST_F(UserDictionaryServiceTest, IdsBelowOneAreRefusedBeforeAnything) {
  for (const std::int64_t id : {0, -3}) {
    // The empty term would fail validation on its own, so getting the id error shows that the id
    // is checked first.
    EXPECT_EQ(error_of(service_->update_entry_blocking(id, {.term = ""})), "id must be positive");
    EXPECT_EQ(error_of(service_->delete_entry_blocking(id)), "id must be positive");
    EXPECT_EQ(error_of(service_->set_entry_enabled_blocking(id, false)), "id must be positive");
    EXPECT_EQ(error_of(service_->undo_auto_entry_blocking(id)), "id must be positive");
  }
  EXPECT_EQ(builds_.load(), 0);
}

TEST_F(UserDictionaryServiceTest, UpdateDisableAndDeleteRebuildOnlyWhenARowChanged) {
  const UserDictionaryEntry entry = add({.term = "ChatGPT"});
  // Taken as a baseline so that the next checks do not depend on how many builds an add needs.
  const int after_add = builds_.load();

  EXPECT_EQ(error_of(service_->update_entry_blocking(9999, {.term = "x"})), "user dictionary entry not found: 9999");
  // Deleting an unknown id is a plain false, while updating one is an error. Comparing with false
  // also fails on an error, since an expected that holds an error never equals a value.
  EXPECT_EQ(service_->delete_entry_blocking(9999), false);
  EXPECT_EQ(builds_.load(), after_add);

  const auto updated = service_->update_entry_blocking(entry.id, {.term = "ChatGPT-4o", .aliases = {"chat gpt"}});
  ASSERT_TRUE(updated.has_value()) << updated.error();
  EXPECT_EQ(installed_terms(), (std::vector<std::string>{"微信", "ChatGPT-4o"}));

  const auto disabled = service_->set_entry_enabled_blocking(entry.id, false);
  ASSERT_TRUE(disabled.has_value()) << disabled.error();
  EXPECT_FALSE(disabled->enabled);
  EXPECT_EQ(installed_terms(), std::vector<std::string>{"微信"});
  EXPECT_EQ(db_->list_user_dictionary_entries_blocking()->size(), 1U);  // still listed

  ASSERT_TRUE(service_->set_entry_enabled_blocking(entry.id, true).has_value());
  EXPECT_EQ(installed_terms(), (std::vector<std::string>{"微信", "ChatGPT-4o"}));
  EXPECT_EQ(service_->delete_entry_blocking(entry.id), true);
  EXPECT_EQ(installed_terms(), std::vector<std::string>{"微信"});
}

TEST_F(UserDictionaryServiceTest, UndoRemovesOnlyLearnedEntries) {
  const UserDictionaryEntry manual = add({.term = "手写词"});
  const auto learned = service_->add_auto_entry_blocking("学到的词", "学道的词");
  ASSERT_TRUE(learned.has_value()) << learned.error();
  // The pointer refers into learned, which therefore has to stay alive and unchanged while entry
  // is used.
  const auto* entry = std::get_if<auto_dictionary_write::Learned>(&*learned);
  ASSERT_NE(entry, nullptr);

  // Refusing a hand-made entry is a value of false, not an error, and the entry must still be
  // installed at the end.
  EXPECT_EQ(service_->undo_auto_entry_blocking(manual.id), false);
  EXPECT_EQ(service_->undo_auto_entry_blocking(entry->entry.id), true);
  EXPECT_EQ(installed_terms(), (std::vector<std::string>{"微信", "手写词"}));
}

TEST_F(UserDictionaryServiceTest, LearningTerms) {
  // Both texts are trimmed and the term keeps its case. A learned entry gets priority 85, where a
  // manual one defaults to 80.
  const auto learned = service_->add_auto_entry_blocking(" ChatGPT ", " chat gpt ");
  ASSERT_TRUE(learned.has_value()) << learned.error();
  const auto* first = std::get_if<auto_dictionary_write::Learned>(&*learned);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->entry.term, "ChatGPT");
  EXPECT_EQ(first->entry.aliases, std::vector<std::string>{"chat gpt"});
  EXPECT_EQ(first->entry.source, "auto");
  EXPECT_EQ(first->entry.priority, 85);
  EXPECT_EQ(installed_terms(), (std::vector<std::string>{"微信", "ChatGPT"}));

  // The first round adds the alias. The second offers the same one again and still answers
  // AliasAppended, but the list stays at two aliases.
  for (int round = 0; round < 2; ++round) {
    const auto again = service_->add_auto_entry_blocking("ChatGPT", "chatgpt 4");
    ASSERT_TRUE(again.has_value()) << again.error();
    const auto* appended = std::get_if<auto_dictionary_write::AliasAppended>(&*again);
    ASSERT_NE(appended, nullptr) << round;
    EXPECT_EQ(appended->entry.id, first->entry.id);
    EXPECT_EQ(appended->entry.aliases, (std::vector<std::string>{"chat gpt", "chatgpt 4"}));
  }

  add({.term = "Notion"});
  const int before = builds_.load();
  const auto exists = service_->add_auto_entry_blocking("Notion", "");
  ASSERT_TRUE(exists.has_value()) << exists.error();
  EXPECT_TRUE(std::holds_alternative<auto_dictionary_write::AlreadyExists>(*exists));
  // An alias cannot be appended to a hand-made entry either.
  EXPECT_TRUE(std::holds_alternative<auto_dictionary_write::AlreadyExists>(*service_->add_auto_entry_blocking("Notion", "no shen")));
  // Neither attempt on "Notion" changed a row, so neither may cause a rebuild.
  EXPECT_EQ(builds_.load(), before);

  const auto bare = service_->add_auto_entry_blocking("Figma", "  ");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(std::get<auto_dictionary_write::Learned>(*bare).entry.aliases, std::vector<std::string>{});
}

TEST_F(UserDictionaryServiceTest, LearnedLengthLimits) {
  // One character over the limit of 128, which holds for terms and aliases alike.
  const std::string long_text(129, 'a');
  // U+3000 is trimmed like an ordinary space, so nothing is left of this term.
  EXPECT_EQ(error_of(service_->add_auto_entry_blocking(" \u3000 ", "a")), "term length invalid");
  EXPECT_EQ(error_of(service_->add_auto_entry_blocking(long_text, "a")), "term length invalid");
  EXPECT_EQ(error_of(service_->add_auto_entry_blocking("term", long_text)), "alias length invalid");
  EXPECT_TRUE(service_->add_auto_entry_blocking(std::string(128, 'b'), std::string(128, 'c')).has_value());
}

TEST_F(UserDictionaryServiceTest, AFailedListingLeavesTheDictionaryAsItWas) {
  add({.term = "保留"});
  // Without the table the refresh cannot list the rows. It has to return its error before it
  // replaces the installed dictionary.
  testing::execute_sql(db_file(), "DROP TABLE dictionary_entries;");
  const auto refreshed = service_->refresh_runtime_blocking();
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(installed_terms(), (std::vector<std::string>{"微信", "保留"}));
}

// Leaves the lock poisoned. The guard is created inside the try block, so it is destroyed while
// the exception unwinds, and later users of the lock get an error.
void poison(SharedDictionary& shared) {
  try {
    auto writer = shared.lock();
    throw std::runtime_error("a writer failed half-way");
  } catch (const std::runtime_error&) {
  }
}

TEST_F(UserDictionaryServiceTest, APoisonedDictionaryLockFailsTheRefreshAfterTheRowIsStored) {
  const auto id = add({.term = "原词"}).id;
  poison(*shared_);
  // The row is written before the dictionary is rebuilt, so an update can report an error although
  // its new term is already stored, as the query below shows.
  EXPECT_EQ(error_of(service_->update_entry_blocking(id, {.term = "仍然存储"})),
            "dictionary service lock failed: poisoned lock: another task failed inside");
  EXPECT_EQ(testing::query_column(db_file(), "SELECT term FROM dictionary_entries WHERE is_user_defined = 1"),
            std::vector<std::string>{"仍然存储"});
}

// An error after the row is stored would make the page add it again: the add answers the stored entry.
TEST_F(UserDictionaryServiceTest, AnAddWhoseRebuildFailsAnswersTheStoredEntryOnce) {
  poison(*shared_);
  // Has to exist before the add, whose rebuild failure shows up only in the log.
  testing::LogCapture log;
  const auto added = service_->add_entry_blocking({.term = "仍然存储"});
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(added->term, "仍然存储");
  // One row with the returned id: the caller gets the entry that was really stored, and it was
  // stored once.
  EXPECT_EQ(testing::query_column(db_file(), "SELECT id FROM dictionary_entries WHERE is_user_defined = 1"),
            std::vector<std::string>{std::to_string(added->id)});
  EXPECT_TRUE(log.contains("[user_dictionary] 条目已保存，运行时词典重建失败: dictionary service lock failed: "
                           "poisoned lock: another task failed inside"));
}

// Refresh A lists the rows, then is held inside its build. Meanwhile an edit stores a row and refreshes.
// The edit's refresh must not install ahead of A: otherwise A, released, would put back the older list.
TEST_F(UserDictionaryServiceTest, RacingRefreshesInstallTheNewestListLast) {
  std::mutex mutex;
  std::condition_variable changed;
  bool a_in_build = false;
  bool release_a = false;
  std::atomic<bool> first_build{true};
  build_hook_ = [&](const std::vector<DictEntry>&) {
    // exchange hands true to exactly one caller, so only the first build is held and later ones
    // pass straight through.
    if (!first_build.exchange(false)) {
      return;
    }
    std::unique_lock lock(mutex);
    a_in_build = true;
    changed.notify_all();
    // Waiting releases the mutex, which lets the test thread take it to set release_a. The
    // predicate covers a wake-up without cause and a release that came before the wait.
    changed.wait(lock, [&] { return release_a; });
  };

  std::thread a([&] { EXPECT_TRUE(service_->refresh_runtime_blocking().has_value()); });
  {
    // B may start only once A is inside its build, because by then A has already listed the rows
    // without the new one.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return a_in_build; });
  }
  std::thread b([&] { EXPECT_TRUE(service_->add_entry_blocking({.term = "新词"}).has_value()); });
  // Seeing the row in the file proves that B has stored it while A still holds the older list.
  ASSERT_TRUE(testing::eventually([&] {
    return testing::query_column(db_file(), "SELECT COUNT(*) FROM dictionary_entries WHERE term = '新词'") ==
           std::vector<std::string>{"1"};
  }));
  // Room for B to build and install if nothing held it back.
  testing::eventually([&] { return builds_.load() >= 2; }, 100ms);
  {
    // The result of the timed wait above is ignored on purpose: when B is held back, builds_ stays
    // at 1 and the wait just runs out.
    const std::lock_guard lock(mutex);
    release_a = true;
  }
  changed.notify_all();
  a.join();
  b.join();
  // If B had installed first, A would have overwritten it and only the base term would be left.
  EXPECT_EQ(installed_terms(), (std::vector<std::string>{"微信", "新词"}));
}

TEST_F(UserDictionaryServiceTest, ConcurrentEditsAllReachTheDictionary) {
  std::vector<std::thread> editors;
  for (int i = 0; i < 6; ++i) {
    // i is captured by value, since the loop changes it while the threads run.
    editors.emplace_back([this, i] { EXPECT_TRUE(service_->add_entry_blocking({.term = "词" + std::to_string(i)})); });
  }
  for (auto& editor : editors) {
    editor.join();
  }
  // Six added terms and the base entry make seven. Only the number is checked, because the order
  // of the threads is not fixed.
  EXPECT_EQ(installed_terms().size(), 7U);
}

}  // namespace
}  // namespace talvoro::core

namespace talvoro::core {
namespace {

// With the application's own dictionary: what the next dictation sees.
class UserDictionaryRuntimeTest : public testing::StorageSandbox, public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(open_and_migrate(&db_));
    // No builder is passed, so the service uses its default one. The base list is empty, which
    // leaves the stored entries as the only source of hotwords.
    service_.emplace(db_, std::vector<DictEntry>{}, shared_);
  }

  std::vector<std::string> hotword_terms() const {
    std::vector<std::string> terms;
    auto dictionary = shared_->read();
    // The first dereference opens the result of read and the second the guard, which leaves the
    // owning pointer to call through.
    for (const Hotword& hotword : (**dictionary)->hotwords_for_domain(Domain::General)) {
      terms.push_back(hotword.term);
    }
    return terms;
  }

  std::shared_ptr<adapters::storage::DatabaseManager> db_;
  std::shared_ptr<SharedDictionary> shared_ = std::make_shared<SharedDictionary>(build_runtime_dictionary({}));
  std::optional<StoredUserDictionaryService> service_;
};

TEST_F(UserDictionaryRuntimeTest, AnEntryServesTheNextDictationUntilItIsDisabled) {
  const auto entry = service_->add_entry_blocking({.term = "  Talvoro  ", .aliases = {"塔沃罗"}});
  ASSERT_TRUE(entry.has_value()) << entry.error();
  // The hotword is the trimmed term; the alias is not listed as one. The entry gets here through
  // its default layer and scope, as the test sets neither.
  EXPECT_EQ(hotword_terms(), std::vector<std::string>{"Talvoro"});
  ASSERT_TRUE(service_->set_entry_enabled_blocking(entry->id, false).has_value());
  EXPECT_TRUE(hotword_terms().empty());
}

}  // namespace
}  // namespace talvoro::core
