#pragma once

// Running statements with all of their numbered parameters bound in one call, so that every value
// reaches SQL as a parameter and the table code reads like its column lists. Errors are the engine's
// text; the step that failed is the caller's to name, usually with `prefixed`.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "adapters/storage/sqlite.hpp"
#include "common/log.hpp"

namespace talvoro::adapters::storage {

// NULL, text or integer.
using SqlValue = std::variant<std::monostate, std::string_view, std::int64_t>;

SqlValue text_or_null(const std::optional<std::string>& text);
SqlValue text_or_null(std::optional<std::string_view> text);
// Counts beyond the signed range are stored as its maximum.
SqlValue count_value(std::uint64_t count);
SqlValue count_or_null(const std::optional<std::uint64_t>& count);

// Binds `values` to ?1, ?2, … in order.
std::expected<void, std::string> bind_values(sqlite::Statement& stmt, std::initializer_list<SqlValue> values);

// Prepares `sql` and binds `values`.
std::expected<sqlite::Statement, std::string> prepare_bound(sqlite::Connection& conn, std::string_view sql,
                                                            std::initializer_list<SqlValue> values);

// Runs a statement that returns no rows: the new row id, or the number of rows changed.
std::expected<std::int64_t, std::string> run_insert(sqlite::Connection& conn, std::string_view sql,
                                                    std::initializer_list<SqlValue> values);
std::expected<std::uint64_t, std::string> run_counting(sqlite::Connection& conn, std::string_view sql,
                                                       std::initializer_list<SqlValue> values);

// "{prefix}: {error}" in place of an error.
template <typename T>
std::expected<T, std::string> prefixed(std::expected<T, std::string> result, std::string_view prefix) {
  if (!result) {
    return std::unexpected(fmt::format("{}: {}", prefix, result.error()));
  }
  return result;
}

inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// Steps to the first row of a query that must answer one; no row at all is the error kNoRowsText.
std::expected<void, std::string> step_to_first_row(sqlite::Statement& stmt);

// The first row of a query that must answer one, read with `read`.
template <typename Read>
auto read_first_row(sqlite::Connection& conn, std::string_view sql, std::initializer_list<SqlValue> values, Read read)
    -> std::expected<decltype(read(std::declval<const sqlite::Statement&>())), std::string> {
  auto stmt = prepare_bound(conn, sql, values);
  if (!stmt) {
    return std::unexpected(std::move(stmt.error()));
  }
  if (auto found = step_to_first_row(*stmt); !found) {
    return std::unexpected(std::move(found.error()));
  }
  return read(std::as_const(*stmt));
}

// The texts of a newest-first listing: its two errors and the log line of a row that cannot be read.
struct ListingTexts {
  std::string_view prepare_failed;
  std::string_view query_failed;
  std::string_view row_failed;
};

// Every row of `sql` (whose only parameter ?1 is the limit), read with `read`. A step that fails ends
// the listing there with the log line: the rows read before it are still worth showing.
template <typename Read>
auto list_rows(sqlite::Connection& conn, std::string_view sql, std::uint32_t limit, Read read,
               const ListingTexts& texts)
    -> std::expected<std::vector<decltype(read(std::declval<const sqlite::Statement&>()))>, std::string> {
  auto stmt = prefixed(conn.prepare(sql), texts.prepare_failed);
  if (!stmt) {
    return std::unexpected(std::move(stmt.error()));
  }
  if (auto bound = prefixed(bind_values(*stmt, {std::int64_t{limit}}), texts.query_failed); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  std::vector<decltype(read(std::declval<const sqlite::Statement&>()))> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) {
      common::log::write("{}: {}", texts.row_failed, row.error());
      return rows;
    }
    if (!*row) {
      return rows;
    }
    rows.push_back(read(std::as_const(*stmt)));
  }
}

}  // namespace talvoro::adapters::storage
