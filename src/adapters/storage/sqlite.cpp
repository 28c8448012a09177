/*
 * Wraps the SQLite C interface in owning objects that report failures as text in std::expected. A
 * Connection is opened, prepares Statements whose parameters are bound before they are stepped,
 * and can be put inside a Transaction that rolls back unless committed. Connection and its
 * statements share one BoundFolder, and calls that may touch the database files run inside a
 * BoundFolder::Use. When a lock is met, the engine calls back into the installed LockWait, which
 * decides whether to try again. A Transaction keeps a plain pointer, so its Connection must
 * neither move nor go away before it.
 */
#include "adapters/storage/sqlite.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <utility>

#include <sqlite3.h>

#include "adapters/storage/bound_folder.hpp"

namespace talvoro::adapters::storage::sqlite {
namespace {

// The text is copied at once, because the engine may overwrite its buffer on the next call. A null
// handle means that the engine could not even allocate the connection.
std::string message_of(sqlite3* db) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return message != nullptr ? std::string(message) : std::string("out of memory");
}

// The engine's busy handler: 1 to try the lock again, 0 to fail the statement with SQLITE_BUSY.
int wait_for_the_lock(void* wait, int tries) {
  return static_cast<LockWait*>(wait)->wait_before_next_try(tries) ? 1 : 0;
}

// The steps of the engine's own busy timeout: short at first, for a lock about to go.
std::chrono::milliseconds step_before(int tries, std::chrono::milliseconds left) {
  constexpr std::array<int, 12> kStepsMs{1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  // Tries 0, 3 and 11 give 1, 10 and 100 ms, and later tries stay at 100. The step never exceeds
  // what is left: try 9 would wait 50 ms, but only 30 if 30 remain.
  const std::size_t index = std::min(static_cast<std::size_t>(std::max(tries, 0)), kStepsMs.size() - 1);
  return std::min(std::chrono::milliseconds(kStepsMs[index]), left);
}

// A statement that outlives its connection's object keeps the engine's connection open: it must not
// call a shared wait that goes with the object.
void close_connection(sqlite3* db) {
  if (db != nullptr) {
    (void)sqlite3_busy_handler(db, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}

}  // namespace

// One budget for the whole life of the object, never refilled, so all locks met through it draw on
// the same time. A negative limit counts as 0 and refuses the first retry.
SharedLockWait::SharedLockWait(std::chrono::milliseconds limit, Sleep sleep)
    : left_(std::max(limit, std::chrono::milliseconds(0))), sleep_(std::move(sleep)) {}

// With a limit of 10 ms the waits are 1, 2, 5 and then the remaining 2, after which the answer is
// false. The planned steps are subtracted, not the time measured.
bool SharedLockWait::wait_before_next_try(int tries) {
  if (left_ <= std::chrono::milliseconds(0)) {
    return false;
  }
  const auto step = step_before(tries, left_);
  left_ -= step;
  sleep_(step);
  return true;
}

// `left_` is initialised from `limit_`, so `limit_` must stay declared before it in the class.
StatementLockWait::StatementLockWait(std::chrono::milliseconds limit, std::stop_token end)
    : limit_(std::max(limit, std::chrono::milliseconds(0))), left_(limit_), end_(std::move(end)) {}

bool StatementLockWait::wait_before_next_try(int tries) {
  if (tries == 0) {
    left_ = limit_;  // a new lock met: the statement's own limit again
  }
  if (left_ <= std::chrono::milliseconds(0) || end_.stop_requested()) {
    return false;
  }
  const auto step = step_before(tries, left_);
  left_ -= step;
  // Nobody notifies this local condition variable. It serves as a sleep that the stop token can
  // cut short; the constant false predicate sends spurious wake-ups back to waiting.
  std::mutex mutex;
  std::condition_variable_any ended;
  std::unique_lock lock(mutex);
  (void)ended.wait_for(lock, end_, step, [] { return false; });
  // A stop during the sleep fails the statement as busy instead of trying the lock once more.
  return !end_.stop_requested();
}

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& path, int flags,
                                                       std::shared_ptr<const BoundFolder> folder) {
  const std::string file = path.string();
  // `c_str()` would end at the NUL, and the engine would open a different, shorter path.
  if (file.find('\0') != std::string::npos) {
    return std::unexpected(std::string("path contains a NUL byte"));
  }
  const BoundFolder::Use use(folder.get());
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // A failed open can still hand back a handle. It must be closed, but only after its message has
  // been copied.
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? message_of(db) : std::string(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return std::unexpected(std::move(message));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db, std::move(folder));
}

// The source keeps a null handle, so its destructor closes nothing. The busy handler stays valid,
// because moving the shared pointer does not move the LockWait it points to.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      folder_(std::move(other.folder_)),
      lock_wait_(std::move(other.lock_wait_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    {
      // The old connection is closed under its own folder, and the inner scope ends that use
      // before `folder_` is replaced.
      const BoundFolder::Use use(folder_.get());
      close_connection(db_);
    }
    db_ = std::exchange(other.db_, nullptr);
    folder_ = std::move(other.folder_);
    lock_wait_ = std::move(other.lock_wait_);
  }
  return *this;
}

// Closing may write back the write-ahead log and remove it and its index.
Connection::~Connection() {
  const BoundFolder::Use use(folder_.get());
  close_connection(db_);
}

// Runs the statements in turn and stops at the first failure; what earlier ones did stays unless a
// transaction around them is rolled back.
std::expected<void, std::string> Connection::execute_batch(const std::string& sql) {
  const BoundFolder::Use use(folder_.get());
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    // The engine allocates this message, so it is copied and then freed; it may be null, and the
    // connection's own text is used instead.
    std::string message = error != nullptr ? std::string(error) : message_of(db_);
    sqlite3_free(error);
    return std::unexpected(std::move(message));
  }
  return {};
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(std::string("statement too long"));
  }
  const BoundFolder::Use use(folder_.get());
  sqlite3_stmt* stmt = nullptr;
  // The length is passed along, so `sql` need not end in a NUL. Only the first statement in the
  // text is compiled.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(message_of(db_));
  }
  // Blank text or a lone comment compiles without error but yields no statement.
  if (stmt == nullptr) {
    return std::unexpected(std::string("empty statement"));
  }
  return Statement(db_, stmt, folder_);
}

void Connection::set_lock_wait(std::shared_ptr<LockWait> wait) {
  // Kept here: the engine holds only a plain pointer to it. Installing a handler cannot fail on an open
  // connection.
  lock_wait_ = std::move(wait);
  (void)sqlite3_busy_handler(db_, &wait_for_the_lock, lock_wait_.get());
}

// The low byte is the primary code, so variants count too: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff is 5, SQLITE_BUSY. Ask before another call on the connection replaces the error.
bool Connection::last_error_was_busy() const { return (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_BUSY; }

bool Connection::in_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Read this right after the INSERT, UPDATE or DELETE in question; a SELECT does not reset it.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::string Connection::last_error() const { return message_of(db_); }

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      folder_(std::move(other.folder_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    {
      const BoundFolder::Use use(folder_.get());
      sqlite3_finalize(stmt_);
    }
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

// Finalising a statement that was stopped half-way may roll back its transaction, and a connection
// whose close waited for its statements closes with the last of them.
Statement::~Statement() {
  const BoundFolder::Use use(folder_.get());
  sqlite3_finalize(stmt_);
}

std::string Statement::error_text() const { return message_of(db_); }

// Parameter indexes start at 1. SQLITE_TRANSIENT makes the engine copy the bytes, so the caller's
// view may end after this call.
std::expected<void, std::string> Statement::bind_text(int index, std::string_view value) {
  if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(std::string("string or blob too big"));
  }
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    return std::unexpected(error_text());
  }
  return {};
}

std::expected<void, std::string> Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    return std::unexpected(error_text());
  }
  return {};
}

std::expected<void, std::string> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
    return std::unexpected(error_text());
  }
  return {};
}

// True means a row is ready, and its columns must be read before the next step; false means the
// statement has finished.
std::expected<bool, std::string> Statement::step() {
  const BoundFolder::Use use(folder_.get());
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  return std::unexpected(error_text());
}

// Rows are discarded; stepping to the end is what completes the statement.
std::expected<void, std::string> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) {
      return std::unexpected(row.error());
    }
    if (!*row) {
      return {};
    }
  }
}

// The type is checked first because the engine would otherwise convert: an integer 5 gives an
// empty optional, not "5".
std::optional<std::string> Statement::column_text(int column) const {
  if (column < 0 || column >= sqlite3_column_count(stmt_) || sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    return std::nullopt;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Taking the byte count rather than searching for the end keeps text with embedded NULs whole.
  const int bytes = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) {
    return std::string();
  }
  return std::string(text, static_cast<std::size_t>(bytes));
}

// Also without conversion: the text '3' or the real 3.0 gives an empty optional.
std::optional<std::int64_t> Statement::column_int64(int column) const {
  if (column < 0 || column >= sqlite3_column_count(stmt_) || sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  return sqlite3_column_int64(stmt_, column);
}

// Takes no lock until the first statement that reads or writes.
std::expected<Transaction, std::string> Transaction::begin(Connection& conn) {
  return begin_with(conn, "BEGIN DEFERRED");
}

// Takes the write lock at once, so a competing writer is met here and not half-way through the
// work.
std::expected<Transaction, std::string> Transaction::begin_immediate(Connection& conn) {
  return begin_with(conn, "BEGIN IMMEDIATE");
}

// The object exists only once BEGIN has succeeded. Transactions do not nest: BEGIN inside an open
// one fails.
std::expected<Transaction, std::string> Transaction::begin_with(Connection& conn, const std::string& statement) {
  if (auto begun = conn.execute_batch(statement); !begun) {
    return std::unexpected(begun.error());
  }
  return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() { rollback_if_open(); }

// Call at most once: either outcome clears `conn_`, which is dereferenced here unchecked.
std::expected<void, std::string> Transaction::commit() {
  auto committed = conn_->execute_batch("COMMIT");
  // A COMMIT refused as busy leaves the transaction open, so it is ended here.
  if (!committed) {
    rollback_if_open();
    return committed;
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback_if_open() {
  // After some errors, such as a full disk, the engine may already have rolled back, and another
  // ROLLBACK would fail.
  if (conn_ != nullptr && !conn_->in_autocommit()) {
    // Nothing useful can be done with a failed rollback; the engine ends the transaction itself
    // when the connection closes.
    (void)conn_->execute_batch("ROLLBACK");
  }
  conn_ = nullptr;
}

}  // namespace talvoro::adapters::storage::sqlite
