#pragma once

// Small owning wrappers over the SQLite C interface: a connection, a prepared statement and a
// transaction. Every return code is checked and turned into the engine's error text; values only ever
// enter SQL through numbered bound parameters.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace talvoro::adapters::storage {
class BoundFolder;
}

namespace talvoro::adapters::storage::sqlite {

class Statement;

// How a statement waits for another connection's lock: the engine asks before each new try, the
// `tries`-th time for this lock (from 0), and the wait sleeps in short steps (the engine's own, from 1 ms
// up to 100 ms) or answers false, and the statement fails with the engine's "database is locked".
class LockWait {
 public:
  virtual ~LockWait() = default;
  virtual bool wait_before_next_try(int tries) = 0;
};

// One time for the waits of several statements, as the open of a database has for all its steps: once
// the steps slept add up to `limit`, the statement waiting then, and every later one that meets a lock,
// fails at once.
class SharedLockWait final : public LockWait {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  SharedLockWait(std::chrono::milliseconds limit, Sleep sleep);
  bool wait_before_next_try(int tries) override;

 private:
  std::chrono::milliseconds left_;
  Sleep sleep_;
};

// Each statement's own `limit`, as the engine's busy timeout has it, ended at once for the statement
// waiting and every later one when `end` is requested (the stop gives up the writes still waiting).
class StatementLockWait final : public LockWait {
 public:
  StatementLockWait(std::chrono::milliseconds limit, std::stop_token end);
  bool wait_before_next_try(int tries) override;

 private:
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds left_;
  std::stop_token end_;
};

class Connection {
 public:
  // Opens with the given SQLITE_OPEN_* flags; the error is the engine's text. With `folder`, the
  // engine reaches the files in it through its descriptor whenever it works for this connection or its
  // statements (see bound_folder.hpp), and the folder is kept as long as they are.
  static std::expected<Connection, std::string> open(const std::filesystem::path& path, int flags,
                                                     std::shared_ptr<const BoundFolder> folder = nullptr);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a script of one or more statements, discarding any rows.
  std::expected<void, std::string> execute_batch(const std::string& sql);

  std::expected<Statement, std::string> prepare(std::string_view sql);

  // The statements from now on wait for other connections' locks as `wait` has it.
  void set_lock_wait(std::shared_ptr<LockWait> wait);

  // True when the last failure was the engine's "database is locked" (another connection held the lock).
  bool last_error_was_busy() const;

  // True when no transaction is open.
  bool in_autocommit() const;
  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE that finished.
  std::int64_t changes() const;
  std::string last_error() const;

 private:
  Connection(sqlite3* db, std::shared_ptr<const BoundFolder> folder) : db_(db), folder_(std::move(folder)) {}
  sqlite3* db_;
  std::shared_ptr<const BoundFolder> folder_;
  std::shared_ptr<LockWait> lock_wait_;  // the engine's busy handler calls it
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as written in the SQL (?1, ?2, …).
  std::expected<void, std::string> bind_text(int index, std::string_view value);
  std::expected<void, std::string> bind_int64(int index, std::int64_t value);
  std::expected<void, std::string> bind_null(int index);

  // Advances one step: true when a row is ready, false when the statement is done.
  std::expected<bool, std::string> step();

  // Steps until done, for statements that return no rows.
  std::expected<void, std::string> run();

  // Column values of the current row, counted from 0. A text column is read only when it holds text;
  // NULL, numbers and blobs give none, as does a missing column.
  std::optional<std::string> column_text(int column) const;
  std::optional<std::int64_t> column_int64(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<const BoundFolder> folder)
      : db_(db), stmt_(stmt), folder_(std::move(folder)) {}
  std::string error_text() const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::shared_ptr<const BoundFolder> folder_;
};

// "BEGIN DEFERRED" (or "BEGIN IMMEDIATE") … "COMMIT". A transaction that is neither committed nor already
// ended by the engine is rolled back when the object goes, so a failed step leaves nothing behind.
class Transaction {
 public:
  static std::expected<Transaction, std::string> begin(Connection& conn);
  // Takes the write lock at once, waiting for another connection's within the busy timeout, so that what
  // the transaction reads stays as read until it ends: no other writer comes in between.
  static std::expected<Transaction, std::string> begin_immediate(Connection& conn);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // On failure the transaction is rolled back when the engine left it open.
  std::expected<void, std::string> commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  static std::expected<Transaction, std::string> begin_with(Connection& conn, const std::string& statement);
  void rollback_if_open();

  Connection* conn_;  // null once committed or rolled back
};

}  // namespace talvoro::adapters::storage::sqlite
