// History and telemetry costs on a real database file and real JSON-lines files.
//
// Inserting a history row and listing the newest rows must cost the same on an empty table and on one
// of 100,000 rows; every insert is its own committed transaction, as after a real task.

#include <string>

#include <benchmark/benchmark.h>

#include "bench_storage.hpp"
#include "core/telemetry_service/telemetry_service.hpp"

namespace {

namespace core = talvoro::core;
using talvoro::bench::bench_folder;
using talvoro::bench::database_with_rows;
using talvoro::bench::finished_task;
using talvoro::bench::HistoryAge;
using talvoro::bench::quiet_logs;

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

// The clean-up after each task, with nothing to clear: it must cost the same on an empty table and on
// one of 100,000 rows, whether the rows are recent and still hold their texts or are old and cleared.
void BM_ClearExpiredHistoryText(benchmark::State& state) {
  const auto age = state.range(1) == 0 ? HistoryAge::Recent : HistoryAge::OldAndCleared;
  const auto db = database_with_rows(static_cast<int>(state.range(0)), age);
  for (auto _ : state) {
    benchmark::DoNotOptimize(db->clear_expired_history_text_blocking(86'400));
  }
}
BENCHMARK(BM_ClearExpiredHistoryText)
    ->ArgNames({"rows", "old_and_cleared"})
    ->ArgsProduct({{0, 100, 100'000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

const core::TelemetryService& telemetry() {
  static const core::TelemetryService service = [] {
    quiet_logs();
    return core::TelemetryService(talvoro::common::PrivateFolder(bench_folder().path() / "telemetry"));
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
    core::TelemetryService::append_json_line(service.folder(), core::TelemetryService::sanitize_perf_trace(trace));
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
