/*
 * Turns optional texts and unsigned counts into SQL values, binds them by position and runs the
 * statement. Preparing and binding are one step, which the insert and counting runs share through
 * a local helper; they then ask the connection, not the statement, for their result. The first
 * error ends the work and is passed up unchanged.
 */
#include "adapters/storage/bound_statement.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace talvoro::adapters::storage {

// The value only views the caller's string, so that string must outlive the binding; a temporary
// would leave the view dangling.
SqlValue text_or_null(const std::optional<std::string>& text) {
  return text ? SqlValue(std::string_view(*text)) : SqlValue();
}

SqlValue text_or_null(std::optional<std::string_view> text) { return text ? SqlValue(*text) : SqlValue(); }

SqlValue count_value(std::uint64_t count) {
  // A bare cast would turn 2^63 into a negative number; the clamp makes it 2^63 - 1.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(count, kMax));
}

SqlValue count_or_null(const std::optional<std::uint64_t>& count) { return count ? count_value(*count) : SqlValue(); }

std::expected<void, std::string> bind_values(sqlite::Statement& stmt, std::initializer_list<SqlValue> values) {
  // SQLite numbers parameters from 1, not 0.
  int index = 1;
  for (const SqlValue& value : values) {
    std::expected<void, std::string> bound;
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      bound = stmt.bind_text(index, *text);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      bound = stmt.bind_int64(index, *integer);
    } else {
      bound = stmt.bind_null(index);
    }
    if (!bound) {
      return bound;
    }
    ++index;
  }
  return {};
}

std::expected<sqlite::Statement, std::string> prepare_bound(sqlite::Connection& conn, std::string_view sql,
                                                            std::initializer_list<SqlValue> values) {
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    return stmt;
  }
  if (auto bound = bind_values(*stmt, values); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  return stmt;
}

namespace {

std::expected<void, std::string> run_bound(sqlite::Connection& conn, std::string_view sql,
                                           std::initializer_list<SqlValue> values) {
  auto stmt = prepare_bound(conn, sql, values);
  if (!stmt) {
    return std::unexpected(std::move(stmt.error()));
  }
  return stmt->run();
}

}  // namespace

std::expected<std::int64_t, std::string> run_insert(sqlite::Connection& conn, std::string_view sql,
                                                    std::initializer_list<SqlValue> values) {
  if (auto ran = run_bound(conn, sql, values); !ran) {
    return std::unexpected(std::move(ran.error()));
  }
  // Read only after a successful run, since a failed one could leave the id of an earlier insert
  // here.
  return conn.last_insert_rowid();
}

std::expected<std::uint64_t, std::string> run_counting(sqlite::Connection& conn, std::string_view sql,
                                                       std::initializer_list<SqlValue> values) {
  if (auto ran = run_bound(conn, sql, values); !ran) {
    return std::unexpected(std::move(ran.error()));
  }
  return static_cast<std::uint64_t>(conn.changes());
}

std::expected<void, std::string> step_to_first_row(sqlite::Statement& stmt) {
  auto row = stmt.step();
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  // A step that succeeds with false means the query ended without a row, which is an error here.
  if (!*row) {
    return std::unexpected(std::string(kNoRowsText));
  }
  // The statement is left on its first row, so the caller can read the columns without stepping
  // again.
  return {};
}

}  // namespace talvoro::adapters::storage
