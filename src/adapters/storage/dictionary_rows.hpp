#pragma once

// The statements of the user dictionary table, its stored list form (a compact JSON array of strings)
// and the reading of its rows.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/storage/sqlite.hpp"
#include "core/domain_models/user_dictionary_entry.hpp"

namespace talvoro::adapters::storage::dictionary_sql {

// Every entry read selects these 16 columns in this order.
inline constexpr std::string_view kSelectColumns =
    "SELECT id, term, aliases_json, type, layer_json, scope_json, priority, language, case_sensitive, "
    "style_only, notes, is_user_defined, enabled, created_at, updated_at, source FROM dictionary_entries ";

inline const std::string kList = std::string(kSelectColumns) +
                                 "WHERE is_user_defined = 1 ORDER BY priority DESC, term COLLATE NOCASE ASC, id ASC";
inline const std::string kById = std::string(kSelectColumns) + "WHERE id = ?1 AND is_user_defined = 1";

// ?1 … ?10: term, aliases, type, layer, scope, priority, language, case_sensitive, style_only, notes.
inline constexpr std::string_view kInsertManual =
    "INSERT INTO dictionary_entries (term, aliases_json, type, layer_json, scope_json, priority, language, "
    "case_sensitive, style_only, notes, is_user_defined, enabled, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, 1, datetime('now'))";
// ?1 the id, then the ten values of kInsertManual as ?2 … ?11.
inline constexpr std::string_view kUpdateManual =
    "UPDATE dictionary_entries SET term = ?2, aliases_json = ?3, type = ?4, layer_json = ?5, scope_json = ?6, "
    "priority = ?7, language = ?8, case_sensitive = ?9, style_only = ?10, notes = ?11, is_user_defined = 1, "
    "updated_at = datetime('now') WHERE id = ?1 AND is_user_defined = 1";
inline constexpr std::string_view kSetEnabled =
    "UPDATE dictionary_entries SET enabled = ?2, updated_at = datetime('now') WHERE id = ?1 AND is_user_defined = 1";
inline constexpr std::string_view kDeleteUser = "DELETE FROM dictionary_entries WHERE id = ?1 AND is_user_defined = 1";
inline constexpr std::string_view kDeleteAuto =
    "DELETE FROM dictionary_entries WHERE id = ?1 AND is_user_defined = 1 AND source = 'auto'";
inline constexpr std::string_view kTermExists =
    "SELECT 1 FROM dictionary_entries WHERE term = ?1 AND is_user_defined = 1 LIMIT 1";

// ?1 term, ?2 aliases, ?3 layer, ?4 scope; the rest are the fixed values of a learned entry.
inline constexpr std::string_view kInsertAuto =
    "INSERT INTO dictionary_entries (term, aliases_json, type, layer_json, scope_json, priority, case_sensitive, "
    "style_only, is_user_defined, enabled, source, updated_at) "
    "VALUES (?1, ?2, 'general', ?3, ?4, 85, 0, 0, 1, 1, 'auto', datetime('now'))";
inline constexpr std::string_view kOldestAutoOfTerm =
    "SELECT id, aliases_json FROM dictionary_entries WHERE term = ?1 AND is_user_defined = 1 AND source = 'auto' "
    "ORDER BY id ASC LIMIT 1";
inline constexpr std::string_view kSetAutoAliases =
    "UPDATE dictionary_entries SET aliases_json = ?2, updated_at = datetime('now') "
    "WHERE id = ?1 AND is_user_defined = 1 AND source = 'auto'";

// The stored lists of a learned entry.
inline constexpr std::string_view kAutoLayerJson = R"(["asr_hotword","normalize","protect"])";
inline constexpr std::string_view kAutoScopeJson = R"(["general","code","customer_service","creative"])";

}  // namespace talvoro::adapters::storage::dictionary_sql

namespace talvoro::adapters::storage {

// A compact JSON array; "encode string list failed: {}" for text that is not UTF-8.
std::expected<std::string, std::string> encode_string_list(const std::vector<std::string>& items);

// NULL gives an empty list; anything but a JSON array of strings fails with
// "decode user dictionary {column} failed: {reason}".
std::expected<std::vector<std::string>, std::string> decode_string_list(const std::optional<std::string>& stored,
                                                                        std::string_view column);

// The current row of a statement that selected `dictionary_sql::kSelectColumns`. Only a list column
// that does not decode fails the row; every other column falls back to its default.
std::expected<core::UserDictionaryEntry, std::string> read_dictionary_row(const sqlite::Statement& row);

}  // namespace talvoro::adapters::storage
