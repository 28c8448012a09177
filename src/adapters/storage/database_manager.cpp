#include "adapters/storage/database_manager.hpp"

#include <fcntl.h>

#include <array>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>
#include <sqlite3.h>

#include "adapters/storage/bound_folder.hpp"
#include "adapters/storage/write_ahead_log.hpp"
#include "common/app_data_folders.hpp"
#include "common/log.hpp"
#include "common/private_files.hpp"

namespace talvoro::adapters::storage {
namespace {

// Read-write, create, URI file names, no per-connection mutex (the manager's own lock serialises use),
// and no link anywhere in the file's name.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;

constexpr std::string_view kDatabaseFile = "app.db";
constexpr std::array<std::string_view, 2> kCompanionFiles{"app.db-wal", "app.db-shm"};

std::unexpected<std::string> open_failed(const std::filesystem::path& file, std::string_view reason) {
  return std::unexpected(fmt::format("打开数据库失败 {}: {}", file.string(), reason));
}

// Makes the database file (created when missing) and the write-ahead log and its index 0600, in the
// checked folder `checked`, and refuses a link or another kind of file in their place, and a file whose
// mode cannot be made the owner's only (on a file system that keeps no modes, say). Other failures show
// again, in the engine's words, when the file opens. SQLite gives the log and the index the mode of the
// database file, so a private file keeps them private too. The file is opened for reading only: the
// descriptor serves its checks and its mode, which its owner may change through it, so a file left
// read-only (as a restored backup may be) is made writable again instead of failing the open.
std::expected<void, std::string> prepare_private_files(int checked, const common::PrivateFolder& folder) {
  const auto stops_the_open = [](const common::PrivatePathError& error) {
    return error.refused || error.mode_unchanged;
  };
  if (auto file = common::open_private_file(checked, folder, kDatabaseFile, O_RDONLY | O_CREAT);
      !file && stops_the_open(file.error())) {
    return open_failed(folder.path() / kDatabaseFile, file.error().message);
  }
  for (const std::string_view companion : kCompanionFiles) {
    if (auto restricted = common::restrict_to_owner(checked, folder, companion);
        !restricted && stops_the_open(restricted.error())) {
      return open_failed(folder.path() / companion, restricted.error().message);
    }
  }
  return {};
}

// The engine's file layer takes names of at most `mxPathname` bytes, and it opens a database only when
// the name of its journal ("-journal" appended) fits too; a longer name fails with nothing but "unable
// to open database file", so it is told before the open.
std::expected<void, std::string> within_the_engines_name_limit(const std::filesystem::path& file) {
  constexpr std::string_view kJournalSuffix = "-journal";
  const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr || vfs->mxPathname <= static_cast<int>(kJournalSuffix.size())) {
    return {};
  }
  const std::size_t limit = static_cast<std::size_t>(vfs->mxPathname) - kJournalSuffix.size();
  const std::size_t length = file.native().size();
  if (length <= limit) {
    return {};
  }
  return std::unexpected(fmt::format("the path is {} bytes long; the database engine takes at most {} (its limit of "
                                     "{} bytes, less the \"{}\" of its journal's name)",
                                     length, limit, vfs->mxPathname, kJournalSuffix));
}

}  // namespace

std::expected<sqlite::Connection, std::string> open_database_connection(const std::filesystem::path& file,
                                                                       std::shared_ptr<const BoundFolder> folder) {
  return sqlite::Connection::open(file, kOpenFlags, std::move(folder));
}

std::expected<std::shared_ptr<DatabaseManager>, std::string> DatabaseManager::create(
    const std::optional<std::filesystem::path>& app_data_dir, const DatabaseOpenOptions& options) {
  if (!app_data_dir) {
    return std::unexpected(std::string("无法获取系统应用数据目录"));
  }
  const common::PrivateFolder folder = common::app_data_folder(*app_data_dir);
  auto checked = common::open_private_directory(folder);
  if (!checked) {
    return std::unexpected(fmt::format("创建数据目录失败: {}", checked.error().message));
  }
  std::filesystem::path db_path = folder.path() / kDatabaseFile;
  if (auto prepared = prepare_private_files(checked->get(), folder); !prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  // The engine is given the name of the folder checked above, with the links the checks follow resolved,
  // and reaches every file in it through the folder's descriptor (see bound_folder.hpp): a link put in
  // place of the folder or a file after the checks is not followed.
  const auto resolved = common::resolved_path(checked->get(), folder);
  if (!resolved) {
    return open_failed(db_path, resolved.error().message);
  }
  const std::filesystem::path engine_name = *resolved / kDatabaseFile;
  if (auto fits = within_the_engines_name_limit(engine_name); !fits) {
    return open_failed(db_path, fits.error());
  }
  auto bound = BoundFolder::bind(resolved->string(), std::move(*checked));
  if (!bound) {
    return open_failed(db_path, bound.error());
  }
  auto conn = open_database_connection(engine_name, std::make_shared<const BoundFolder>(std::move(*bound)));
  if (!conn) {
    return open_failed(db_path, conn.error());
  }
  // One wait for the whole open: another process holding the file locked costs the open its busy
  // timeout once, not once per statement of its steps.
  conn->set_lock_wait(std::make_shared<sqlite::SharedLockWait>(options.busy_timeout, options.sleep));
  // A failure here drops `conn`, which closes the connection.
  if (auto wal = switch_to_write_ahead_log(*conn); !wal) {
    return std::unexpected(fmt::format("设置 WAL 模式失败: {}", wal.error()));
  }
  common::log::write("[database] SQLite 已打开: {}", db_path.string());
  return std::shared_ptr<DatabaseManager>(
      new DatabaseManager(std::move(db_path), std::move(*conn), options));
}

void DatabaseManager::finish_opening() {
  auto conn = lock_connection();
  if (!conn) {
    return;  // a poisoned lock fails every later statement with its own text
  }
  (*conn)->set_lock_wait(std::make_shared<sqlite::StatementLockWait>(busy_timeout_, lock_waits_end_));
}

std::expected<common::Guarded<sqlite::Connection>::WriteGuard, std::string> DatabaseManager::lock_connection() {
  auto guard = conn_.lock();
  if (!guard) {
    return std::unexpected(fmt::format("数据库锁定失败: {}", guard.error()));
  }
  return guard;
}

std::expected<void, std::string> DatabaseManager::init_schema(const std::string& schema_sql) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  // All or nothing: a script that fails half-way leaves none of its tables behind. The write lock is
  // taken first, so another process opening the same new file waits for it and then finds the tables.
  auto transaction = sqlite::Transaction::begin_immediate(**conn);
  if (!transaction) {
    return std::unexpected(fmt::format("执行 schema.sql 失败: {}", transaction.error()));
  }
  if (auto ran = (*conn)->execute_batch(schema_sql); !ran) {
    return std::unexpected(fmt::format("执行 schema.sql 失败: {}", ran.error()));
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(fmt::format("执行 schema.sql 失败: {}", committed.error()));
  }
  common::log::line("[database] SQLite schema 初始化完成");
  return {};
}

std::expected<void, std::string> DatabaseManager::apply_migrations(const ConfigFileReader& read_config) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  return apply_migrations_locked(**conn, read_config);
}

}  // namespace talvoro::adapters::storage
