/*
 * Opens a separate SQLite connection for each script, query or held lock, and turns SQLite's
 * failure codes into exceptions. Scripts and queries close theirs before they return, while a held
 * lock keeps its connection, with an open transaction, until it is released or destroyed.
 */
#include "support/sqlite_file.hpp"

#include <memory>
#include <stdexcept>
#include <utility>

#include <sqlite3.h>

#include "adapters/config_loader/text_file.hpp"

namespace talvoro::testing {
namespace {

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)>;

Db open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite may hand out a connection even when opening fails, so it is owned before the result is
  // checked.
  Db db(raw, &sqlite3_close_v2);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("cannot open " + path.string() + ": " + sqlite3_errstr(rc));
  }
  return db;
}

}  // namespace

void execute_sql(const std::filesystem::path& db_path, const std::string& sql) {
  Db db = open(db_path);
  char* error = nullptr;
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "unknown error";
    // The text comes from SQLite's allocator: it is copied first, then freed here, as the throw
    // would skip a later free.
    sqlite3_free(error);
    throw std::runtime_error("sql failed: " + message);
  }
}

std::vector<std::vector<std::string>> query_rows(const std::filesystem::path& db_path, const std::string& sql) {
  Db db = open(db_path);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db.get()));
  }
  // Declared after `db`, so the statement is finalized before its connection closes.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
  std::vector<std::vector<std::string>> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i));
      row.emplace_back(sqlite3_column_type(stmt.get(), i) == SQLITE_NULL ? "NULL" : (text ? text : ""));
    }
    rows.push_back(std::move(row));
  }
  // The loop also ends on an error, and the rows read until then are dropped with the throw.
  if (rc != SQLITE_DONE) {
    throw std::runtime_error(std::string("query failed: ") + sqlite3_errmsg(db.get()));
  }
  return rows;
}

HeldWriteLock::HeldWriteLock(const std::filesystem::path& db_path, HeldLock kind) {
  Db db = open(db_path);
  sqlite3_busy_timeout(db.get(), 5000);
  const char* take = kind == HeldLock::Write ? "BEGIN IMMEDIATE" : "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE";
  char* error = nullptr;
  if (sqlite3_exec(db.get(), take, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("cannot take the write lock: " + message);
  }
  // Kept only once the lock is held; on a throw above, `db` closes the connection itself.
  db_ = db.release();
}

HeldWriteLock::~HeldWriteLock() { release(); }

void HeldWriteLock::release() {
  if (db_ == nullptr) {
    return;
  }
  (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  // The pointer is cleared as the connection closes, so the destructor does nothing after an
  // earlier `release`.
  sqlite3_close_v2(std::exchange(db_, nullptr));
}

// The callback carries copies of the path and the kind and opens the connection only when called,
// so the lock belongs to the process that calls it.
WriteLockHeldElsewhere::WriteLockHeldElsewhere(const std::filesystem::path& db, std::chrono::milliseconds hold,
                                               HeldLock kind)
    : LockHeldElsewhere([db, kind] { return std::make_shared<HeldWriteLock>(db, kind); }, hold,
                        "the write lock of " + db.string()) {}

std::vector<std::string> query_column(const std::filesystem::path& db, const std::string& sql) {
  std::vector<std::string> column;
  for (auto& row : query_rows(db, sql)) {
    column.push_back(row.empty() ? std::string() : row.front());
  }
  return column;
}

std::string read_text_file(const std::filesystem::path& file) {
  auto text = adapters::read_utf8_file(file);
  if (!text) {
    throw std::runtime_error("cannot read " + file.string() + ": " + text.error());
  }
  return *text;
}

}  // namespace talvoro::testing
