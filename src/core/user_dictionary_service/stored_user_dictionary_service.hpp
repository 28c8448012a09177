#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/dictionary_service/dictionary_service.hpp"
#include "core/domain_models/dict_entry.hpp"
#include "core/user_dictionary_service/user_dictionary_service.hpp"
#include "core/user_dictionary_store/user_dictionary_store.hpp"

namespace talvoro::core {

// Makes a runtime dictionary from its entry list; never fails.
using DictionaryBuilder = std::function<std::unique_ptr<const DictionaryService>(std::vector<DictEntry>)>;

// The application's builder: a `RuntimeDictionary` over the Unihan pinyin table.
std::unique_ptr<const DictionaryService> build_runtime_dictionary(std::vector<DictEntry> entries);

// The user dictionary service over the database's dictionary table.
//
// Rebuilds are serialised: listing the rows, building the dictionary and swapping it in happen under one
// lock, so a rebuild that lists the rows after an edit is also the one that installs last. Without it two
// rebuilds racing could install the older listing last and hide an edit until the next one. Readers of
// the runtime dictionary wait only for the swap, never for a build.
class StoredUserDictionaryService final : public UserDictionaryService {
 public:
  // `base_entries` are the dictionary files' entries, in file order; they come first in every rebuild.
  StoredUserDictionaryService(std::shared_ptr<UserDictionaryStore> store, std::vector<DictEntry> base_entries,
                              std::shared_ptr<SharedDictionary> dictionary,
                              DictionaryBuilder build_dictionary = build_runtime_dictionary);

  std::expected<std::vector<UserDictionaryEntry>, std::string> list_entries_blocking() override;
  std::expected<UserDictionaryEntry, std::string> add_entry_blocking(UserDictionaryEntryInput input) override;
  std::expected<UserDictionaryEntry, std::string> update_entry_blocking(std::int64_t id,
                                                                        UserDictionaryEntryInput input) override;
  std::expected<bool, std::string> delete_entry_blocking(std::int64_t id) override;
  std::expected<UserDictionaryEntry, std::string> set_entry_enabled_blocking(std::int64_t id, bool enabled) override;
  std::expected<bool, std::string> undo_auto_entry_blocking(std::int64_t id) override;
  std::expected<AutoDictionaryWriteResult, std::string> add_auto_entry_blocking(std::string_view term,
                                                                               std::string_view alias) override;
  std::expected<void, std::string> refresh_runtime_blocking() override;

 private:
  // The stored result once the runtime dictionary has been rebuilt; a failed rebuild is the error.
  template <typename T>
  std::expected<T, std::string> refreshed(T stored);

  std::shared_ptr<UserDictionaryStore> store_;
  const std::vector<DictEntry> base_entries_;
  std::shared_ptr<SharedDictionary> dictionary_;
  DictionaryBuilder build_dictionary_;
  std::mutex refresh_mutex_;
};

}  // namespace talvoro::core
