#pragma once

// Preparing a statement with all of its numbered parameters bound in one call, so that every value
// reaches SQL as a parameter and the table code reads like its column lists.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/storage/sqlite.hpp"

namespace talvoro::adapters::storage {

// NULL, text or integer.
using SqlValue = std::variant<std::monostate, std::string_view, std::int64_t>;

SqlValue text_or_null(const std::optional<std::string>& text);
SqlValue text_or_null(std::optional<std::string_view> text);
// Counts beyond the signed range are stored as its maximum.
SqlValue count_value(std::uint64_t count);
SqlValue count_or_null(const std::optional<std::uint64_t>& count);

// Binds `values` to ?1, ?2, … in order. Errors are the engine's text; the step that failed is the
// caller's to name.
std::expected<void, std::string> bind_values(sqlite::Statement& stmt, std::initializer_list<SqlValue> values);

// Prepares `sql` and binds `values`; the error is the engine's text of whichever failed.
std::expected<sqlite::Statement, std::string> prepare_bound(sqlite::Connection& conn, std::string_view sql,
                                                            std::initializer_list<SqlValue> values);

// Runs a statement that returns no rows: the new row id, or the number of rows changed.
std::expected<std::int64_t, std::string> run_insert(sqlite::Connection& conn, std::string_view sql,
                                                    std::initializer_list<SqlValue> values);
std::expected<std::uint64_t, std::string> run_counting(sqlite::Connection& conn, std::string_view sql,
                                                       std::initializer_list<SqlValue> values);

// Reads every row with `read`. A failing step ends the listing there: `on_failure` gets the engine's
// text and the rows read before it stand.
template <typename Read, typename OnFailure>
auto collect_rows(sqlite::Statement& stmt, Read read, OnFailure on_failure)
    -> std::vector<decltype(read(std::as_const(stmt)))> {
  std::vector<decltype(read(std::as_const(stmt)))> rows;
  while (true) {
    auto row = stmt.step();
    if (!row) {
      on_failure(row.error());
      return rows;
    }
    if (!*row) {
      return rows;
    }
    rows.push_back(read(std::as_const(stmt)));
  }
}

inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// Steps to the first row of a query that must answer one; no row at all is the error kNoRowsText.
std::expected<void, std::string> step_to_first_row(sqlite::Statement& stmt);

}  // namespace talvoro::adapters::storage
