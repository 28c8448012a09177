#pragma once

// The user's dictionary as the runtime uses it: learned terms are written through here, and every change
// rebuilds the shared runtime dictionary from the dictionary files' entries followed by the user's
// enabled entries. Only made when a database is available. Every operation blocks: call it on the
// blocking pool.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/domain_models/user_dictionary_entry.hpp"

namespace talvoro::core {

// What learning one term did.
namespace auto_dictionary_write {
struct Learned {
  UserDictionaryEntry entry;  // the new learned entry
};
struct AliasAppended {
  UserDictionaryEntry entry;  // the entry with the alias added
};
struct AlreadyExists {};
}  // namespace auto_dictionary_write

using AutoDictionaryWriteResult =
    std::variant<auto_dictionary_write::Learned, auto_dictionary_write::AliasAppended,
                 auto_dictionary_write::AlreadyExists>;

class UserDictionaryService {
 public:
  virtual ~UserDictionaryService() = default;

  // Every user-defined entry, enabled or not, manual or learned, as the store orders them.
  virtual std::expected<std::vector<UserDictionaryEntry>, std::string> list_entries_blocking() = 0;

  // The page's edits. Each validates its input (ids below 1 fail with "id must be positive"), changes
  // the store and, when a row changed, rebuilds the runtime dictionary. A failed rebuild is the error
  // although the row change stays; only for an added entry it is logged and the stored entry answered,
  // so that a page retrying the add does not store the entry twice.
  virtual std::expected<UserDictionaryEntry, std::string> add_entry_blocking(UserDictionaryEntryInput input) = 0;
  virtual std::expected<UserDictionaryEntry, std::string> update_entry_blocking(std::int64_t id,
                                                                                UserDictionaryEntryInput input) = 0;
  virtual std::expected<bool, std::string> delete_entry_blocking(std::int64_t id) = 0;
  virtual std::expected<UserDictionaryEntry, std::string> set_entry_enabled_blocking(std::int64_t id,
                                                                                     bool enabled) = 0;
  // Deletes the row only when it is a learned one.
  virtual std::expected<bool, std::string> undo_auto_entry_blocking(std::int64_t id) = 0;

  // Installs a new runtime dictionary: the files' entries, then every enabled user entry. The listing's
  // failure is the error.
  virtual std::expected<void, std::string> refresh_runtime_blocking() = 0;

  // Term and alias are trimmed; the alias may be empty. An alias that differs from the term is first
  // appended to the term's learned entry; otherwise an existing term is left alone; else a learned entry
  // is inserted. A change rebuilds the runtime dictionary.
  virtual std::expected<AutoDictionaryWriteResult, std::string> add_auto_entry_blocking(std::string_view term,
                                                                                       std::string_view alias) = 0;
};

}  // namespace talvoro::core
