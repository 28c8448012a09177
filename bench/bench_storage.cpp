/*
 * Supplies the benchmarks with storage that is costly to prepare and therefore shared across the
 * process. A database is opened and migrated through its manager, filled over a separate SQLite
 * connection, then kept in a static map under its row count and age. All of them live in one temp
 * folder that goes away at exit. Failed preparation aborts the process, so no benchmark measures a
 * half-made table. The map has no lock, so databases must be requested from one thread at a time.
 */
#include "bench_storage.hpp"

#include <cstdlib>
#include <map>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

#include "adapters/config_loader/runtime_config_paths.hpp"
#include "common/log.hpp"

namespace talvoro::bench {

namespace storage = adapters::storage;

BenchFolder::BenchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvoro-bench-XXXXXX").string();
  // `mkdtemp` replaces the six X's inside the string itself, so afterwards `pattern` holds the
  // real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  path_ = pattern;
}

BenchFolder::~BenchFolder() {
  // With an error code the removal reports failure instead of throwing, which a destructor must
  // not let happen.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

BenchFolder& bench_folder() {
  static BenchFolder folder;
  return folder;
}

// Replaces the sink for the whole process and does not put the earlier one back.
void quiet_logs() {
  common::log::set_sink([](std::string_view) {});
}

// `n` goes into both ids, so calls with different numbers give distinct tasks.
core::TaskArchive finished_task(int n) {
  return core::TaskArchive{
      .duration_ms = 3820,
      .trace_id = "trace-bench-" + std::to_string(n),
      .task_id = "task-bench-" + std::to_string(n),
      .focus = core::FocusSnapshot{.app_name = "Slack", .app_executable = "com.tinyspeck.slackmacgap",
                                   .window_title = ""},
      .raw_asr_text = "嗯我们明天下午三点开会吧然后把方案发给我",
      .final_text = "我们明天下午三点开会吧，然后把方案发给我。",
      .route = core::RouteDecision{.confidence = 0.8F, .domain = core::Domain::General,
                                   .scene = core::Scene::ChatReply},
  };
}

namespace {

// Fills the table through its own connection in one transaction, the quick way.
void prefill_history(const std::filesystem::path& db_file, int rows, HistoryAge age) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) {
    std::abort();
  }
  // The recursive query counts up to `rows`: with 3 it yields 1, 2, 3 and so `trace-1` to
  // `trace-3`. A single transaction spares a commit per row, and the ageing update runs inside it,
  // before the commit.
  const std::string sql =
      "BEGIN; WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(rows) +
      ") INSERT INTO history_records (trace_id, task_id, press_type, raw_asr, final_text, domain, scene, app_name, "
      "app_executable, window_title, focus_snapshot_json, duration_ms, output_chars, status) "
      "SELECT 'trace-' || x, 'task-' || x, 'short', '嗯我们明天下午三点开会吧', '我们明天下午三点开会吧。', "
      "'general', 'chat_reply', 'Slack', 'com.tinyspeck.slackmacgap', '', '{}', 3000, 12, 'success' FROM n; " +
      // Weeks old with their texts cleared by earlier clean-ups: the state a long-used table settles in.
      std::string(age == HistoryAge::OldAndCleared
                      ? "UPDATE history_records SET created_at = datetime('now', '-30 days'), raw_asr = NULL, "
                        "final_text = NULL, window_title = NULL, focus_snapshot_json = NULL; "
                      : "") +
      "COMMIT;";
  // Runs the statements in order and stops at the first that fails.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_close(db);
}

}  // namespace

// Callers asking for the same pair get the same database, so rows one benchmark writes are still
// there for the next.
std::shared_ptr<storage::DatabaseManager> database_with_rows(int rows, HistoryAge age) {
  // The folder first, so that it outlives the databases at exit.
  BenchFolder& folder = bench_folder();
  static std::map<std::pair<int, HistoryAge>, std::shared_ptr<storage::DatabaseManager>> databases;
  if (auto found = databases.find({rows, age}); found != databases.end()) {
    return found->second;
  }
  quiet_logs();
  // Count and age both go into the name, so each pair has its own files.
  const auto data_dir = folder.path() / fmt::format("rows-{}-{}", rows, age == HistoryAge::Recent ? "recent" : "old");
  auto db = storage::DatabaseManager::create(data_dir);
  const adapters::RuntimeConfigPaths configs{std::filesystem::path(TALVORO_CONFIG_SOURCE_DIR)};
  // The checks stop at the first failure, so `*db` is touched only once it exists. Schema and
  // migrations must precede the prefill, whose insert names columns they provide.
  if (!db || !(*db)->init_schema(configs.read_config("schema.sql").value()) ||
      !(*db)->apply_migrations([&](std::string_view name) { return configs.read_config(name); })) {
    std::abort();
  }
  (*db)->finish_opening();
  prefill_history((*db)->db_path(), rows, age);
  databases.emplace(std::pair{rows, age}, *db);
  return *db;
}

}  // namespace talvoro::bench
