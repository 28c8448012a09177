// History and telemetry costs on a real database file and real JSON-lines files.
//
// Inserting a history row and listing the newest rows must cost the same on an empty table and on one
// of 100,000 rows; every insert is its own committed transaction, as after a real task.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "adapters/config_loader/runtime_config_paths.hpp"
#include "adapters/storage/database_manager.hpp"
#include "common/log.hpp"
#include "core/telemetry_service/telemetry_service.hpp"

namespace {

namespace storage = talvoro::adapters::storage;
namespace core = talvoro::core;

// A folder under the system temp folder, removed at exit.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvoro-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

BenchFolder& bench_folder() {
  static BenchFolder folder;
  return folder;
}

void quiet_logs() {
  talvoro::common::log::set_sink([](std::string_view) {});
}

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

// Fills the table through its own connection in one transaction, the quick way.
void prefill_history(const std::filesystem::path& db_file, int rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) {
    std::abort();
  }
  const std::string sql =
      "BEGIN; WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(rows) +
      ") INSERT INTO history_records (trace_id, task_id, press_type, raw_asr, final_text, domain, scene, app_name, "
      "app_executable, window_title, focus_snapshot_json, duration_ms, output_chars, status) "
      "SELECT 'trace-' || x, 'task-' || x, 'short', '嗯我们明天下午三点开会吧', '我们明天下午三点开会吧。', "
      "'general', 'chat_reply', 'Slack', 'com.tinyspeck.slackmacgap', '', '{}', 3000, 12, 'success' FROM n; COMMIT;";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_close(db);
}

// One migrated database per table size, made once and shared by the benchmarks.
std::shared_ptr<storage::DatabaseManager> database_with_rows(int rows) {
  // The folder first, so that it outlives the databases at exit.
  BenchFolder& folder = bench_folder();
  static std::map<int, std::shared_ptr<storage::DatabaseManager>> databases;
  if (auto found = databases.find(rows); found != databases.end()) {
    return found->second;
  }
  quiet_logs();
  const auto data_dir = folder.path() / ("rows-" + std::to_string(rows));
  auto db = storage::DatabaseManager::create(data_dir);
  const talvoro::adapters::RuntimeConfigPaths configs{std::filesystem::path(TALVORO_CONFIG_SOURCE_DIR)};
  if (!db || !(*db)->init_schema(configs.read_config("schema.sql").value()) ||
      !(*db)->apply_migrations([&](std::string_view name) { return configs.read_config(name); })) {
    std::abort();
  }
  prefill_history((*db)->db_path(), rows);
  databases.emplace(rows, *db);
  return *db;
}

void BM_InsertHistory(benchmark::State& state) {
  const auto db = database_with_rows(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(db->insert_history_blocking(finished_task(++n)));
  }
}
BENCHMARK(BM_InsertHistory)->Arg(0)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RecentHistory(benchmark::State& state) {
  const auto db = database_with_rows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(db->query_recent_history_blocking(static_cast<std::uint32_t>(state.range(1))));
  }
}
BENCHMARK(BM_RecentHistory)->Args({0, 50})->Args({100'000, 50})->Args({100'000, 500})->Unit(benchmark::kMicrosecond);

void BM_UpdateHistoryTextByTrace(benchmark::State& state) {
  const auto db = database_with_rows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        db->update_history_text_by_trace_blocking("trace-77", "改写后的文本", std::nullopt, "qwen"));
  }
}
BENCHMARK(BM_UpdateHistoryTextByTrace)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The lazy clean-up after each task reads every row's date: linear in the table, measured here.
void BM_ClearExpiredHistoryText(benchmark::State& state) {
  const auto db = database_with_rows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(db->clear_expired_history_text_blocking(86'400));
  }
}
BENCHMARK(BM_ClearExpiredHistoryText)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

const core::TelemetryService& telemetry() {
  static const core::TelemetryService service = [] {
    quiet_logs();
    return core::TelemetryService(bench_folder().path() / "telemetry");
  }();
  return service;
}

void BM_TelemetryTraceAppend(benchmark::State& state) {
  const core::PerfTrace trace{.trace_id = "trace-bench", .task_id = "task-bench", .press_type = core::PressType::Short,
                              .record_start_at = "2026-12-15T19:22:10.000+08:00",
                              .record_end_at = "2026-12-15T19:22:12.400+08:00",
                              .asr_start_at = "2026-12-15T19:22:12.400+08:00",
                              .asr_end_at = "2026-12-15T19:22:12.950+08:00",
                              .result = "success"};
  const auto& service = telemetry();
  for (auto _ : state) {
    core::TelemetryService::append_json_line(service.log_dir(), core::TelemetryService::sanitize_perf_trace(trace));
  }
}
BENCHMARK(BM_TelemetryTraceAppend)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(4)->UseRealTime();

void BM_TelemetryErrorAppend(benchmark::State& state) {
  const core::ErrorLog error{.trace_id = "trace-bench", .task_id = "task-bench", .error_code = "ERR_LLM_002",
                             .stage = "runtime", .message = "整理服务超时，已插入原文 (8000ms)"};
  const auto& service = telemetry();
  for (auto _ : state) {
    service.record_error(error);
  }
}
BENCHMARK(BM_TelemetryErrorAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
