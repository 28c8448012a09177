#pragma once

// Looking into a database file from a test through its own connection, the way another process would.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/lock_held_elsewhere.hpp"

struct sqlite3;

namespace talvoro::testing {

// Runs a script against the file (created when missing); throws on failure.
void execute_sql(const std::filesystem::path& db, const std::string& sql);

// Every row of a query, each column as text; NULL reads as "NULL". Throws on failure.
std::vector<std::vector<std::string>> query_rows(const std::filesystem::path& db, const std::string& sql);

// How another connection holds the database.
enum class HeldLock {
  Write,      // BEGIN IMMEDIATE: other writers wait; readers of a write-ahead log read on
  Exclusive,  // exclusive locking mode in BEGIN EXCLUSIVE, as a database browser may: nobody reads or writes
};

// The database's write lock, held by a connection of the test the way another process would hold it
// (BEGIN IMMEDIATE, or `kind`): the program's writes wait for it, within their busy time-out (five
// seconds), so a test releases it well before that. Waits up to five seconds itself for a write of the
// program's to end; throws when the lock cannot be taken.
class HeldWriteLock {
 public:
  explicit HeldWriteLock(const std::filesystem::path& db, HeldLock kind = HeldLock::Write);
  ~HeldWriteLock();
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;

  // Ends the transaction and closes the connection; the waiting writes go on.
  void release();

 private:
  sqlite3* db_ = nullptr;
};

// The same lock held for `hold` by a process of its own, a fork of the test, from before the constructor
// returns: for tests whose launches are forks of the test too. Those must not be forked while a
// connection of the test's holds the lock, since SQLite keeps the locks of one file in one record per
// process, which a fork would take along without the lock itself. The destructor lets it go and waits for
// the holder to end. Throws when the lock cannot be taken.
class WriteLockHeldElsewhere : public LockHeldElsewhere {
 public:
  WriteLockHeldElsewhere(const std::filesystem::path& db, std::chrono::milliseconds hold,
                         HeldLock kind = HeldLock::Write);
};

// The first column of every row.
std::vector<std::string> query_column(const std::filesystem::path& db, const std::string& sql);

// The whole of a text file; throws when it cannot be read.
std::string read_text_file(const std::filesystem::path& file);

}  // namespace talvoro::testing
