/*
 * Converts between rows of the user dictionary table and entry objects. Lists travel as JSON text:
 * encode_string_list writes that form, and decode_string_list reads it back with the column's name
 * in its errors. read_dictionary_row decodes the three list columns first and stops at the first
 * failure, then fills the scalar fields, where a missing value takes a default. It reads the row
 * the statement stands on, so the caller must have stepped onto one.
 */
#include "adapters/storage/dictionary_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "common/json.hpp"

namespace talvoro::adapters::storage {
namespace {

// The result columns in the order the queries select them; named per table since several tables
// share column names.
struct DictionaryColumn {
  // Unscoped, so each name converts to the zero-based column index. The order must match
  // kSelectColumns: a column added to only one of the two shifts every later field.
  enum : int {
    kId,
    kTerm,
    kAliasesJson,
    kType,
    kLayerJson,
    kScopeJson,
    kPriority,
    kLanguage,
    kCaseSensitive,
    kStyleOnly,
    kNotes,
    kIsUserDefined,
    kEnabled,
    kCreatedAt,
    kUpdatedAt,
    kSource,
  };
};

// Used only when a stored priority gives no integer; new manual entries are written with their own
// default.
constexpr std::uint8_t kDefaultStoredPriority = 50;

// Any nonzero integer reads as true; the fallback applies only when the column gives no integer.
bool flag(const sqlite::Statement& row, int column, bool fallback) {
  const auto value = row.column_int64(column);
  return value ? *value != 0 : fallback;
}

// Clamped before narrowing, so a stored 300 reads as 255 and -1 as 0; a bare cast would wrap 300
// to 44.
std::uint8_t priority(const sqlite::Statement& row) {
  const auto value = row.column_int64(DictionaryColumn::kPriority);
  return value ? static_cast<std::uint8_t>(std::clamp<std::int64_t>(*value, 0, 255)) : kDefaultStoredPriority;
}

}  // namespace

std::expected<std::string, std::string> encode_string_list(const std::vector<std::string>& items) {
  try {
    // The strict writer: text that is not UTF-8 is refused rather than silently repaired.
    return common::json::Json(items).dump();
  } catch (const common::json::Json::exception& error) {
    return std::unexpected(fmt::format("encode string list failed: {}", error.what()));
  }
}

std::expected<std::vector<std::string>, std::string> decode_string_list(const std::optional<std::string>& stored,
                                                                        std::string_view column) {
  // NULL is an empty list, but an empty text still goes to the parser.
  if (!stored) {
    return std::vector<std::string>{};
  }
  const auto fail = [column](const std::string& reason) {
    return std::unexpected(fmt::format("decode user dictionary {} failed: {}", column, reason));
  };
  const auto parsed = common::json::parse_strict(*stored);
  if (!parsed) {
    return fail(parsed.error());
  }
  auto items = common::json::read_string_list(*parsed);
  if (!items) {
    return fail(items.error());
  }
  return items;
}

std::expected<core::UserDictionaryEntry, std::string> read_dictionary_row(const sqlite::Statement& row) {
  auto aliases = decode_string_list(row.column_text(DictionaryColumn::kAliasesJson), "aliases_json");
  if (!aliases) {
    return std::unexpected(std::move(aliases.error()));
  }
  auto layer = decode_string_list(row.column_text(DictionaryColumn::kLayerJson), "layer_json");
  if (!layer) {
    return std::unexpected(std::move(layer.error()));
  }
  auto scope = decode_string_list(row.column_text(DictionaryColumn::kScopeJson), "scope_json");
  if (!scope) {
    return std::unexpected(std::move(scope.error()));
  }
  return core::UserDictionaryEntry{
      .id = row.column_int64(DictionaryColumn::kId).value_or(0),
      .term = row.column_text(DictionaryColumn::kTerm).value_or(""),
      .aliases = std::move(*aliases),
      .entry_type = row.column_text(DictionaryColumn::kType).value_or("general"),
      .layer = std::move(*layer),
      .scope = std::move(*scope),
      .priority = priority(row),
      .language = row.column_text(DictionaryColumn::kLanguage),
      .case_sensitive = flag(row, DictionaryColumn::kCaseSensitive, false),
      .style_only = flag(row, DictionaryColumn::kStyleOnly, false),
      .notes = row.column_text(DictionaryColumn::kNotes),
      .is_user_defined = flag(row, DictionaryColumn::kIsUserDefined, true),
      .enabled = flag(row, DictionaryColumn::kEnabled, true),
      .created_at = row.column_text(DictionaryColumn::kCreatedAt),
      .updated_at = row.column_text(DictionaryColumn::kUpdatedAt),
      .source = row.column_text(DictionaryColumn::kSource).value_or("manual"),
  };
}

}  // namespace talvoro::adapters::storage
