// The end of a task as the runtime's loop pays for it: `persist_archive` must cost the same with an
// empty history and with 100,000 rows, because the trace, the history row and the lazy clean-up (which
// reads every row) all run on the blocking pool while the loop goes on.

#include <memory>

#include <benchmark/benchmark.h>

#include "app/runtime/app_runtime.hpp"
#include "bench_storage.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "core/history_service/history_service.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "fixed_iterations.hpp"

namespace {

using namespace talvoro;

void BM_PersistArchiveOnTheLoop(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const auto db = bench::database_with_rows(rows);
  bench::quiet_logs();
  common::AsyncRuntime async_runtime;
  auto queue = core::make_runtime_command_queue();
  auto telemetry = std::make_shared<core::TelemetryService>(
      common::PrivateFolder(bench::bench_folder().path() / ("persist-telemetry-" + std::to_string(rows))), db);
  auto preferences = std::make_shared<core::PreferencesService>(nullptr);
  app::AppRuntime runtime(app::RuntimeEnvironment{async_runtime}, std::move(queue.receiver), queue.sender,
                          std::move(telemetry), framework::AppHandle{}, app::make_shared_read_model(),
                          std::move(preferences), nullptr, nullptr, std::make_shared<common::Guarded<bool>>(false),
                          std::make_shared<core::RecordingStateFlag>(), nullptr);
  runtime.set_history_service(std::make_shared<core::HistoryService>(db));
  int n = 0;
  for (auto _ : state) {
    runtime.persist_archive(bench::finished_task(++n));
  }
  // Jobs still queued when the runtime stops are dropped; the database keeps what was written.
}
BENCHMARK(BM_PersistArchiveOnTheLoop)
    ->Arg(0)
    ->Arg(100'000)
    ->Iterations(bench::fixed_iterations(2000))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
