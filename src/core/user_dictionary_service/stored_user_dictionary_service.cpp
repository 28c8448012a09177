/*
 * Edits the stored user dictionary and keeps the shared runtime dictionary in step with it. An
 * edit checks its input, changes the store, then rebuilds the runtime dictionary from the fixed
 * base entries plus the enabled rows. Calls that changed no row return before the rebuild.
 * Expected failures travel back as error strings, and an error from the rebuild does not undo the
 * store's change. Rebuilds run one at a time under `refresh_mutex_`, while readers are held up
 * only for the final swap.
 */
#include "core/user_dictionary_service/stored_user_dictionary_service.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/dictionary_service/runtime_dictionary.hpp"
#include "core/user_dictionary_service/user_dictionary_validation.hpp"

namespace talvoro::core {
namespace {

// Counted in characters after trimming, for the term and the alias alike: 128 pass, 129 are
// rejected.
constexpr std::size_t kMaxLearnedChars = 128;

// Rejects 0 and negative ids before the store is asked.
std::expected<void, std::string> check_id(std::int64_t id) {
  if (id < 1) {
    return std::unexpected(std::string("id must be positive"));
  }
  return {};
}

}  // namespace

std::unique_ptr<const DictionaryService> build_runtime_dictionary(std::vector<DictEntry> entries) {
  return std::make_unique<RuntimeDictionary>(std::move(entries));
}

// The constructor does not build anything: `dictionary_` keeps the content it came with until the
// first refresh.
StoredUserDictionaryService::StoredUserDictionaryService(std::shared_ptr<UserDictionaryStore> store,
                                                         std::vector<DictEntry> base_entries,
                                                         std::shared_ptr<SharedDictionary> dictionary,
                                                         DictionaryBuilder build_dictionary)
    : store_(std::move(store)),
      base_entries_(std::move(base_entries)),
      dictionary_(std::move(dictionary)),
      build_dictionary_(std::move(build_dictionary)) {}

// Last step of the edits that report a failed rebuild. `stored` is returned only once the new
// dictionary is in place; otherwise the caller gets the rebuild's error although the row has
// already changed.
template <typename T>
std::expected<T, std::string> StoredUserDictionaryService::refreshed(T stored) {
  if (auto refresh = refresh_runtime_blocking(); !refresh) {
    return std::unexpected(std::move(refresh.error()));
  }
  return stored;
}

std::expected<std::vector<UserDictionaryEntry>, std::string> StoredUserDictionaryService::list_entries_blocking() {
  return store_->list_user_dictionary_entries_blocking();
}

std::expected<UserDictionaryEntry, std::string> StoredUserDictionaryService::add_entry_blocking(
    UserDictionaryEntryInput input) {
  auto valid = user_dictionary_repository::validate_user_dictionary_input(std::move(input));
  if (!valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto stored = store_->insert_user_dictionary_entry_blocking(*valid);
  if (!stored) {
    return stored;
  }
  // The row is stored: answering an error now would make a page that retries add it a second time.
  // The runtime dictionary picks the entry up at the next rebuild.
  if (auto refresh = refresh_runtime_blocking(); !refresh) {
    common::log::write("[user_dictionary] 条目已保存，运行时词典重建失败: {}", refresh.error());
  }
  return stored;
}

std::expected<UserDictionaryEntry, std::string> StoredUserDictionaryService::update_entry_blocking(
    std::int64_t id, UserDictionaryEntryInput input) {
  if (auto checked = check_id(id); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto valid = user_dictionary_repository::validate_user_dictionary_input(std::move(input));
  if (!valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto stored = store_->update_user_dictionary_entry_blocking(id, *valid);
  if (!stored) {
    return stored;
  }
  return refreshed(std::move(*stored));
}

std::expected<bool, std::string> StoredUserDictionaryService::delete_entry_blocking(std::int64_t id) {
  if (auto checked = check_id(id); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto deleted = store_->delete_user_dictionary_entry_blocking(id);
  // Passes on a store error as well as a plain `false`. In neither case was a row removed, so the
  // rebuild is skipped.
  if (!deleted || !*deleted) {
    return deleted;
  }
  return refreshed(true);
}

std::expected<UserDictionaryEntry, std::string> StoredUserDictionaryService::set_entry_enabled_blocking(
    std::int64_t id, bool enabled) {
  if (auto checked = check_id(id); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto stored = store_->set_user_dictionary_entry_enabled_blocking(id, enabled);
  if (!stored) {
    return stored;
  }
  return refreshed(std::move(*stored));
}

std::expected<bool, std::string> StoredUserDictionaryService::undo_auto_entry_blocking(std::int64_t id) {
  if (auto checked = check_id(id); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Uses the store's separate delete for automatic entries, not the one behind
  // `delete_entry_blocking`; `false` again means that nothing changed.
  auto deleted = store_->delete_auto_dictionary_entry_blocking(id);
  if (!deleted || !*deleted) {
    return deleted;
  }
  return refreshed(true);
}

std::expected<AutoDictionaryWriteResult, std::string> StoredUserDictionaryService::add_auto_entry_blocking(
    std::string_view term, std::string_view alias) {
  // `t` and `a` are views into the caller's text, so that text must stay alive until the store
  // calls below are done.
  const std::string_view t = common::utf8::trim(term);
  const std::string_view a = common::utf8::trim(alias);
  if (t.empty() || common::utf8::char_count(t) > kMaxLearnedChars) {
    return std::unexpected(std::string("term length invalid"));
  }
  if (!a.empty()) {
    if (common::utf8::char_count(a) > kMaxLearnedChars) {
      return std::unexpected(std::string("alias length invalid"));
    }
    // An alias equal to its term adds nothing, so the append is skipped: the term " Rust " with
    // the alias "Rust" goes straight to the existence check.
    if (a != t) {
      auto appended = store_->append_auto_dictionary_alias_blocking(t, a);
      if (!appended) {
        return std::unexpected(std::move(appended.error()));
      }
      // The result has two layers: the outer one tells a store error, the inner one whether an
      // entry took the alias. An empty inner value falls through to the checks for a new term.
      if (*appended) {
        return refreshed<AutoDictionaryWriteResult>(auto_dictionary_write::AliasAppended{std::move(**appended)});
      }
    }
  }
  auto exists = store_->term_exists_in_user_dictionary_blocking(t);
  if (!exists) {
    return std::unexpected(std::move(exists.error()));
  }
  // Reached for an existing term when there was no alias to append or the append changed no entry.
  // The store is untouched, so the runtime dictionary needs no rebuild.
  if (*exists) {
    return auto_dictionary_write::AlreadyExists{};
  }
  // `a` may be empty here, which stands for a term learned without an alias.
  auto learned = store_->insert_auto_dictionary_entry_blocking(t, a);
  if (!learned) {
    return std::unexpected(std::move(learned.error()));
  }
  return refreshed<AutoDictionaryWriteResult>(auto_dictionary_write::Learned{std::move(*learned)});
}

std::expected<void, std::string> StoredUserDictionaryService::refresh_runtime_blocking() {
  // Held from reading the rows to the swap. Otherwise a slow rebuild with an older list could
  // finish last and overwrite the result of a newer one.
  const std::lock_guard serialised(refresh_mutex_);
  auto rows = store_->list_user_dictionary_entries_blocking();
  if (!rows) {
    return std::unexpected(std::move(rows.error()));
  }
  // Starts from a copy, because `base_entries_` is needed again at the next rebuild. Disabled rows
  // are left out below, which is how switching an entry off takes effect.
  std::vector<DictEntry> entries = base_entries_;
  for (const UserDictionaryEntry& row : *rows) {
    if (row.enabled) {
      entries.push_back(row.to_dict_entry());
    }
  }
  // Built before the write lock is taken, so readers keep using the old dictionary during the slow
  // part.
  std::unique_ptr<const DictionaryService> replaced = build_dictionary_(std::move(entries));
  // If the lock cannot be had, the new dictionary is discarded and the old one stays in use.
  auto writer = dictionary_->lock();
  if (!writer) {
    return std::unexpected(fmt::format("dictionary service lock failed: {}", writer.error()));
  }
  // The old dictionary leaves with `replaced`, after the writer has let the readers back in.
  std::swap(**writer, replaced);
  return {};
}

}  // namespace talvoro::core
