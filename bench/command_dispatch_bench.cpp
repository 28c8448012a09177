// The page-command path as a page meets it: the call posted to the main thread, the framework's page
// dispatch, the command table's lookup, the argument decoder, the body and the one reply, measured
// from the call to the reply. A synchronous command, a small asynchronous one, and the history list of
// 50 rows on tables of 1,000 and of 100,000 rows, which must cost the same (and on an empty one).

#include <future>
#include <memory>

#include <benchmark/benchmark.h>

#include "app/read_model/app_services.hpp"
#include "bench_storage.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "core/history_service/history_service.hpp"
#include "core/preferences_service/preferences_service.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "main/command_dispatcher.hpp"
#include "support/app_services.hpp"
#include "support/framework_host.hpp"

namespace {

namespace app = talvoro::app;
namespace core = talvoro::core;
namespace framework = talvoro::framework;
using talvoro::common::json::Json;

// The framework with the dispatcher, the service bundle over `db` and one page in "main".
class DispatchRig {
 public:
  explicit DispatchRig(std::shared_ptr<talvoro::adapters::storage::DatabaseManager> db)
      : queue_(core::make_runtime_command_queue()) {
    framework::Builder builder;
    builder.invoke_handler(talvoro::main::CommandDispatcher({runtime_.runtime_executor(), runtime_.blocking_executor()}));
    running_ = std::make_unique<talvoro::testing::RunningApp>(std::move(builder));
    auto preferences = std::make_shared<core::PreferencesService>(db);
    app::AppServices services = talvoro::testing::bare_app_services(queue_.sender);
    services.history = std::make_shared<core::HistoryService>(db);
    // The commands that change history rows run on the lane the runtime writes them on, as in the start-up.
    services.history_writes = runtime_.serial_lane();
    services.telemetry = std::make_shared<core::TelemetryService>(
        talvoro::common::PrivateFolder(talvoro::bench::bench_folder().path() / "telemetry"), db);
    services.read_model = app::make_shared_read_model();
    services.preferences = preferences;
    running_->app().manage(std::make_shared<app::AppServices>(std::move(services)));
    running_->app().add_window("main");
    page_ = running_->app().attach_page("main", {}, [](const framework::EmittedEvent&) {}).value();
  }
  ~DispatchRig() {
    running_.reset();
    runtime_.shutdown();
  }

  // One call, from posting it to its reply.
  framework::PageReplyValue call(const std::string& command, const Json& args) {
    std::promise<framework::PageReplyValue> answered;
    auto reply = answered.get_future();
    const framework::PageReply sink(
        [&answered](framework::PageReplyValue value) { answered.set_value(std::move(value)); });
    (void)running_->app().invoke_from_page(page_, command, args, sink);
    return reply.get();
  }

 private:
  talvoro::common::AsyncRuntime runtime_;
  core::RuntimeCommandQueue queue_;
  std::unique_ptr<talvoro::testing::RunningApp> running_;
  framework::PageId page_ = 0;
};

void run_calls(benchmark::State& state, int rows, const std::string& command, const Json& args) {
  talvoro::bench::quiet_logs();
  DispatchRig rig(talvoro::bench::database_with_rows(rows));
  if (auto first = rig.call(command, args); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.call(command, args));
  }
}

void BM_SyncCommand(benchmark::State& state) { run_calls(state, 0, "is_dev_mode", Json::object()); }
BENCHMARK(BM_SyncCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AppStatus(benchmark::State& state) { run_calls(state, 0, "get_app_status", Json::object()); }
BENCHMARK(BM_AppStatus)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RecentHistory50(benchmark::State& state) {
  run_calls(state, static_cast<int>(state.range(0)), "get_recent_history", Json{{"limit", 50}});
}
BENCHMARK(BM_RecentHistory50)
    ->ArgName("rows")
    ->Arg(0)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
