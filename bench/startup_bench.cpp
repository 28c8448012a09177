// Launch of the built `talvoro` as a user starts it, on an existing data folder whose history holds
// 100,000 rows: the time from starting the process to the runtime loop's start-up line, and to the
// end of the application's set-up. Goals: under 50 ms and under 100 ms.

#include <csignal>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "fixed_iterations.hpp"
#include "support/child_process.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace testing = talvoro::testing;
using Clock = std::chrono::steady_clock;

const std::filesystem::path kExecutable = TALVORO_EXECUTABLE;
const std::string kLoopLine = "[bootstrap] 运行时循环已在后台启动";
const std::string kSetupDone = "[desktop] 应用 setup 完成，运行时已启动";

std::vector<std::string> environment_of(const std::filesystem::path& home) {
  return {"HOME=" + home.string(), "VEKO_ALLOW_MULTI_INSTANCE=1"};
}

// A home whose data folder was made by a first run and then filled with history.
const testing::TempDir& home_with_history() {
  static const auto home = [] {
    auto made = std::make_unique<testing::TempDir>();
    (void)testing::run_program(kExecutable, environment_of(made->path()), testing::StopAfterLine{kSetupDone, SIGTERM});
    testing::execute_sql(made->path() / ".local" / "share" / "dictavo" / "app.db",
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                         "INSERT INTO history_records (trace_id, task_id, press_type, raw_asr, final_text, created_at) "
                         "SELECT 'trace-' || i, 'task-' || i, 'short', 'raw text ' || i, 'final text ' || i, "
                         "datetime('now') FROM n;");
    return made;
  }();
  return *home;
}

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_LaunchToRuntimeLoopAndSetupDone(benchmark::State& state) {
  const auto& home = home_with_history();
  double loop_total = 0;
  double setup_total = 0;
  for (auto _ : state) {
    const auto launched = Clock::now();
    testing::RunningProgram talvoro(kExecutable, {}, environment_of(home.path()));
    if (!talvoro.wait_for_line(kLoopLine)) {
      state.SkipWithError("no runtime loop line");
      break;
    }
    const auto loop = Clock::now();
    if (!talvoro.wait_for_line(kSetupDone)) {
      state.SkipWithError("no set-up line");
      break;
    }
    const auto setup = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(setup - launched).count());
    loop_total += milliseconds(loop - launched);
    setup_total += milliseconds(setup - launched);
    state.PauseTiming();
    (void)talvoro.stop(SIGTERM);
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["to_runtime_loop_ms"] = runs > 0 ? loop_total / runs : 0;
  state.counters["to_setup_done_ms"] = runs > 0 ? setup_total / runs : 0;
}
BENCHMARK(BM_LaunchToRuntimeLoopAndSetupDone)
    ->Iterations(talvoro::bench::fixed_iterations(20))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
