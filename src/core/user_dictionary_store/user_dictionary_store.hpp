#pragma once

// The user dictionary table as the user-dictionary service and the pages see it. The database adapter
// implements it; without a database there is none. The operations take their input as given: the
// service checks and normalises it first. Every operation blocks: call it on the blocking pool.
//
// The operations that answer the stored entry write, release the database, then read the row back;
// another caller may change or delete it in between, and the read-back then answers its own error.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_models/user_dictionary_entry.hpp"

namespace talvoro::core {

class UserDictionaryStore {
 public:
  virtual ~UserDictionaryStore() = default;

  // Every user-defined entry: priority descending, then term ignoring ASCII case, then id. One row that
  // cannot be read fails the whole list.
  virtual std::expected<std::vector<UserDictionaryEntry>, std::string> list_user_dictionary_entries_blocking() = 0;
  // "user dictionary entry not found: {id}" when there is no user-defined row with this id.
  virtual std::expected<UserDictionaryEntry, std::string> query_user_dictionary_entry_blocking(std::int64_t id) = 0;

  // A manual entry; type "general" and priority 80 when the input gives none.
  virtual std::expected<UserDictionaryEntry, std::string> insert_user_dictionary_entry_blocking(
      const UserDictionaryEntryInput& input) = 0;
  // Rewrites the editable columns; enabled state, source and creation time stay.
  virtual std::expected<UserDictionaryEntry, std::string> update_user_dictionary_entry_blocking(
      std::int64_t id, const UserDictionaryEntryInput& input) = 0;
  virtual std::expected<UserDictionaryEntry, std::string> set_user_dictionary_entry_enabled_blocking(std::int64_t id,
                                                                                                   bool enabled) = 0;
  // True when a row went: any user-defined entry, or only a learned one.
  virtual std::expected<bool, std::string> delete_user_dictionary_entry_blocking(std::int64_t id) = 0;
  virtual std::expected<bool, std::string> delete_auto_dictionary_entry_blocking(std::int64_t id) = 0;

  // Exact, case-sensitive match among the user-defined entries, enabled or not, of any source.
  virtual std::expected<bool, std::string> term_exists_in_user_dictionary_blocking(std::string_view term) = 0;
  // A learned entry with the fixed values of learning; an empty alias gives no aliases.
  virtual std::expected<UserDictionaryEntry, std::string> insert_auto_dictionary_entry_blocking(
      std::string_view term, std::string_view alias) = 0;
  // Adds the alias (trimmed) to the oldest learned entry of the term (trimmed). None when either is blank,
  // they are equal, or the term has no learned entry; the unchanged entry when it already has the alias.
  virtual std::expected<std::optional<UserDictionaryEntry>, std::string> append_auto_dictionary_alias_blocking(
      std::string_view term, std::string_view alias) = 0;
};

}  // namespace talvoro::core
