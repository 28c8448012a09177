// The user dictionary operations of DatabaseManager. Their error texts are English, as the dictionary
// page shows them. Operations that answer the stored entry release the lock before reading it back.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "adapters/storage/bound_statement.hpp"
#include "adapters/storage/database_manager.hpp"
#include "adapters/storage/dictionary_rows.hpp"
#include "common/utf8.hpp"

namespace talvoro::adapters::storage {
namespace {

// Stands in when the input names no type. An update uses it too, so leaving the type out resets it
// to this value instead of keeping the stored one.
constexpr std::string_view kDefaultEntryType = "general";
// Applied by insert and update when the input has no priority. It lies below the 85 that
// kInsertAuto writes, so by default learned entries are listed ahead of manual ones.
constexpr std::int64_t kDefaultManualPriority = 80;

struct EncodedLists {
  std::string aliases;
  std::string layer;
  std::string scope;
};

// Stops at the first list that cannot be encoded. Callers run it before taking the lock, so bad
// text fails without touching the database or holding up other operations.
std::expected<EncodedLists, std::string> encode_lists(const core::UserDictionaryEntryInput& input) {
  auto aliases = encode_string_list(input.aliases);
  if (!aliases) {
    return std::unexpected(std::move(aliases.error()));
  }
  auto layer = encode_string_list(input.layer);
  if (!layer) {
    return std::unexpected(std::move(layer.error()));
  }
  auto scope = encode_string_list(input.scope);
  if (!scope) {
    return std::unexpected(std::move(scope.error()));
  }
  return EncodedLists{std::move(*aliases), std::move(*layer), std::move(*scope)};
}

// A missing aliases_json stands for SQL NULL, which decode_string_list later turns into an empty
// list.
struct LearnedEntryAliases {
  std::int64_t id;
  std::optional<std::string> aliases_json;
};

// The oldest learned entry of `term`; its statement is finished before the caller writes.
std::expected<std::optional<LearnedEntryAliases>, std::string> oldest_learned_entry(sqlite::Connection& conn,
                                                                                     std::string_view term) {
  auto stmt = conn.prepare(dictionary_sql::kOldestAutoOfTerm);
  if (!stmt) {
    return std::unexpected(fmt::format("prepare auto dictionary alias append failed: {}", stmt.error()));
  }
  if (auto bound = bind_values(*stmt, {term}); !bound) {
    return std::unexpected(fmt::format("query auto dictionary alias append failed: {}", bound.error()));
  }
  // One step is enough, since the query is limited to the row with the lowest id.
  auto row = stmt->step();
  if (!row) {
    return std::unexpected(fmt::format("query auto dictionary alias append failed: {}", row.error()));
  }
  if (!*row) {
    return std::nullopt;
  }
  // Indexes 0 and 1 follow the short column list of kOldestAutoOfTerm, not the DictionaryColumn
  // order.
  const auto id = stmt->column_int64(0);
  if (!id) {
    return std::unexpected(std::string("read auto dictionary alias append row failed: id is not an integer"));
  }
  return LearnedEntryAliases{.id = *id, .aliases_json = stmt->column_text(1)};
}

// Turns a deleted row count into an answer: 0 gives false, 1 gives true, and an error passes
// through. A missing row is therefore no error for the deletes, while update and enable report it
// as not found.
std::expected<bool, std::string> deleted_any(std::expected<std::uint64_t, std::string> deleted) {
  if (!deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  return *deleted > 0;
}

std::string not_found(std::int64_t id) { return fmt::format("user dictionary entry not found: {}", id); }

}  // namespace

// The returned guard keeps the connection locked for as long as the caller holds it, so callers
// keep it in scope for all of their statements.
std::expected<common::Guarded<sqlite::Connection>::WriteGuard, std::string> DatabaseManager::lock_dictionary() {
  auto guard = conn_.lock();
  if (!guard) {
    return std::unexpected(fmt::format("database lock failed: {}", guard.error()));
  }
  return guard;
}

std::expected<std::vector<core::UserDictionaryEntry>, std::string>
DatabaseManager::list_user_dictionary_entries_blocking() {
  auto conn = lock_dictionary();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  auto stmt = (*conn)->prepare(dictionary_sql::kList);
  if (!stmt) {
    return std::unexpected(fmt::format("prepare user dictionary list failed: {}", stmt.error()));
  }
  std::vector<core::UserDictionaryEntry> entries;
  // Each step gives true for a row and false at the end. A single row whose lists do not decode
  // fails the whole listing, and the entries gathered so far are dropped.
  while (true) {
    auto row = stmt->step();
    if (!row) {
      return std::unexpected(fmt::format("query user dictionary list failed: {}", row.error()));
    }
    if (!*row) {
      return entries;
    }
    auto entry = read_dictionary_row(*stmt);
    if (!entry) {
      return std::unexpected(fmt::format("read user dictionary row failed: {}", entry.error()));
    }
    entries.push_back(std::move(*entry));
  }
}

// Takes the lock itself, so the operations that end with this call close their own locked block
// first. A row that exists but is not user-defined answers as not found, because kById filters on
// that flag.
std::expected<core::UserDictionaryEntry, std::string> DatabaseManager::query_user_dictionary_entry_blocking(
    std::int64_t id) {
  auto conn = lock_dictionary();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  auto stmt = (*conn)->prepare(dictionary_sql::kById);
  if (!stmt) {
    return std::unexpected(fmt::format("prepare user dictionary query failed: {} ({})", id, stmt.error()));
  }
  if (auto bound = bind_values(*stmt, {id}); !bound) {
    return std::unexpected(fmt::format("query user dictionary entry failed: {} ({})", id, bound.error()));
  }
  auto row = stmt->step();
  if (!row) {
    return std::unexpected(fmt::format("query user dictionary entry failed: {} ({})", id, row.error()));
  }
  if (!*row) {
    return std::unexpected(not_found(id));
  }
  auto entry = read_dictionary_row(*stmt);
  if (!entry) {
    return std::unexpected(fmt::format("read user dictionary row failed: {} ({})", id, entry.error()));
  }
  return entry;
}

// Encodes the lists, inserts under the lock, then reads the row back by its new id so that the
// caller also gets the values set by the database. The lock is free between the two steps, so an
// entry deleted in that moment comes back as a not found error although the insert succeeded.
std::expected<core::UserDictionaryEntry, std::string> DatabaseManager::insert_user_dictionary_entry_blocking(
    const core::UserDictionaryEntryInput& input) {
  auto lists = encode_lists(input);
  if (!lists) {
    return std::unexpected(std::move(lists.error()));
  }
  std::int64_t id = 0;
  {
    auto conn = lock_dictionary();
    if (!conn) {
      return std::unexpected(conn.error());
    }
    // The values stand in the order ?1 to ?10 of kInsertManual. The priority is tested for
    // presence, not for its value: a given 0 is stored as 0, and only a missing one becomes 80.
    auto inserted = prefixed(run_insert(
        **conn, dictionary_sql::kInsertManual,
        {input.term, lists->aliases, input.entry_type.value_or(std::string(kDefaultEntryType)), lists->layer,
         lists->scope, input.priority ? std::int64_t{*input.priority} : kDefaultManualPriority,
         text_or_null(input.language), std::int64_t{input.case_sensitive}, std::int64_t{input.style_only},
         text_or_null(input.notes)}), "insert user dictionary entry failed");
    if (!inserted) {
      return std::unexpected(std::move(inserted.error()));
    }
    id = *inserted;
  }
  return query_user_dictionary_entry_blocking(id);
}

// Replaces every editable value rather than merging, so an absent language or notes is not taken
// over from the stored row. The enabled flag, source and creation time are not in the statement
// and stay, so a learned entry that was edited can still be removed by
// delete_auto_dictionary_entry_blocking.
std::expected<core::UserDictionaryEntry, std::string> DatabaseManager::update_user_dictionary_entry_blocking(
    std::int64_t id, const core::UserDictionaryEntryInput& input) {
  auto lists = encode_lists(input);
  if (!lists) {
    return std::unexpected(std::move(lists.error()));
  }
  {
    auto conn = lock_dictionary();
    if (!conn) {
      return std::unexpected(conn.error());
    }
    auto changed = prefixed(run_counting(
        **conn, dictionary_sql::kUpdateManual,
        {id, input.term, lists->aliases, input.entry_type.value_or(std::string(kDefaultEntryType)), lists->layer,
         lists->scope, input.priority ? std::int64_t{*input.priority} : kDefaultManualPriority,
         text_or_null(input.language), std::int64_t{input.case_sensitive}, std::int64_t{input.style_only},
         text_or_null(input.notes)}), "update user dictionary entry failed");
    if (!changed) {
      return std::unexpected(std::move(changed.error()));
    }
    // No changed row means that no user-defined entry has this id; it is reported here, before the
    // read back.
    if (*changed == 0) {
      return std::unexpected(not_found(id));
    }
  }
  return query_user_dictionary_entry_blocking(id);
}

std::expected<core::UserDictionaryEntry, std::string> DatabaseManager::set_user_dictionary_entry_enabled_blocking(
    std::int64_t id, bool enabled) {
  {
    auto conn = lock_dictionary();
    if (!conn) {
      return std::unexpected(conn.error());
    }
    auto changed = prefixed(run_counting(**conn, dictionary_sql::kSetEnabled, {id, std::int64_t{enabled}}),
                            "set user dictionary enabled failed");
    if (!changed) {
      return std::unexpected(std::move(changed.error()));
    }
    if (*changed == 0) {
      return std::unexpected(not_found(id));
    }
  }
  return query_user_dictionary_entry_blocking(id);
}

std::expected<bool, std::string> DatabaseManager::delete_user_dictionary_entry_blocking(std::int64_t id) {
  auto conn = lock_dictionary();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  return deleted_any(prefixed(run_counting(**conn, dictionary_sql::kDeleteUser, {id}),
                              "delete user dictionary entry failed"));
}

// The statement also requires the source 'auto', so the id of a manually added entry answers false
// and that entry stays.
std::expected<bool, std::string> DatabaseManager::delete_auto_dictionary_entry_blocking(std::int64_t id) {
  auto conn = lock_dictionary();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  return deleted_any(prefixed(run_counting(**conn, dictionary_sql::kDeleteAuto, {id}),
                              "delete auto dictionary entry failed"));
}

// Compares the term as given, without trimming it. Disabled entries count as existing too, since
// kTermExists does not look at the enabled flag.
std::expected<bool, std::string> DatabaseManager::term_exists_in_user_dictionary_blocking(std::string_view term) {
  auto conn = lock_dictionary();
  if (!conn) {
    return std::unexpected(fmt::format("check term exists failed: {}", conn.error()));
  }
  auto stmt = prepare_bound(**conn, dictionary_sql::kTermExists, {term});
  if (!stmt) {
    return std::unexpected(fmt::format("check term exists failed: {}", stmt.error()));
  }
  auto row = stmt->step();
  if (!row) {
    return std::unexpected(fmt::format("check term exists failed: {}", row.error()));
  }
  // The query selects a constant with LIMIT 1, so whether the step found a row is the whole
  // answer.
  return *row;
}

std::expected<core::UserDictionaryEntry, std::string> DatabaseManager::insert_auto_dictionary_entry_blocking(
    std::string_view term, std::string_view alias) {
  // Stays an empty JSON array when there is no alias, so the column holds a valid list rather than
  // NULL.
  std::string aliases = "[]";
  if (!alias.empty()) {
    // A learned alias that cannot be stored is dropped rather than losing the term.
    aliases = encode_string_list({std::string(alias)}).value_or("[]");
  }
  std::int64_t id = 0;
  {
    auto conn = lock_dictionary();
    if (!conn) {
      return std::unexpected(conn.error());
    }
    // Only the term and aliases vary: the layer and scope are the fixed JSON texts, bound without
    // encoding, and the type, priority and flags are literals in the statement.
    auto inserted = prefixed(run_insert(**conn, dictionary_sql::kInsertAuto,
                                        {term, aliases, dictionary_sql::kAutoLayerJson, dictionary_sql::kAutoScopeJson}),
                             "insert auto dictionary entry failed");
    if (!inserted) {
      return std::unexpected(std::move(inserted.error()));
    }
    id = *inserted;
  }
  return query_user_dictionary_entry_blocking(id);
}

// Adds an alias to the oldest learned entry of the term. An empty result means that nothing
// applied: a blank or identical pair, no learned entry, or a row gone before the write. An alias
// already stored is not such a case; the entry is returned unchanged.
std::expected<std::optional<core::UserDictionaryEntry>, std::string>
DatabaseManager::append_auto_dictionary_alias_blocking(std::string_view term, std::string_view alias) {
  const std::string_view trimmed_term = common::utf8::trim(term);
  const std::string_view trimmed_alias = common::utf8::trim(alias);
  // Checked after trimming, so the term "Foo" with the alias " Foo " ends here without taking the
  // lock.
  if (trimmed_term.empty() || trimmed_alias.empty() || trimmed_term == trimmed_alias) {
    return std::nullopt;
  }
  std::int64_t id = 0;
  {
    // Held from the read of the list to its write. If it were released between them, two threads
    // could start from the same list and the later write would lose the other's alias.
    auto conn = lock_dictionary();
    if (!conn) {
      return std::unexpected(conn.error());
    }
    auto learned = oldest_learned_entry(**conn, trimmed_term);
    if (!learned) {
      return std::unexpected(std::move(learned.error()));
    }
    if (!*learned) {
      return std::nullopt;
    }
    // Set before the duplicate check, because the read back at the end needs it even when nothing
    // is written.
    id = (*learned)->id;
    auto aliases = decode_string_list((*learned)->aliases_json, "aliases_json");
    if (!aliases) {
      return std::unexpected(std::move(aliases.error()));
    }
    // Stored aliases are trimmed for the comparison only, so a stored "foo " matches "foo". Case
    // counts: "Foo" and "foo" are two aliases.
    const bool already_there = std::ranges::any_of(
        *aliases, [trimmed_alias](const std::string& stored) { return common::utf8::trim(stored) == trimmed_alias; });
    if (!already_there) {
      // The column is rewritten as a whole: a stored ["a"] with the new alias "b" becomes
      // ["a","b"], keeping the earlier order.
      aliases->emplace_back(trimmed_alias);
      auto encoded = encode_string_list(*aliases);
      if (!encoded) {
        return std::unexpected(std::move(encoded.error()));
      }
      auto changed = prefixed(run_counting(**conn, dictionary_sql::kSetAutoAliases, {id, *encoded}),
                              "append auto dictionary alias failed");
      if (!changed) {
        return std::unexpected(std::move(changed.error()));
      }
      // The lock covers this process only, so another process may have removed the row since it
      // was read.
      if (*changed == 0) {
        return std::nullopt;
      }
    }
  }
  return query_user_dictionary_entry_blocking(id);
}

}  // namespace talvoro::adapters::storage
