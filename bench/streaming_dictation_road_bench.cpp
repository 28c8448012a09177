// The whole local road of a short dictation, from the stop to the paste on the desktop model (see
// dictation_road.hpp), against the fake voice proxy answering the finish at once, with the post-roll and
// the paste's waits at zero: what is timed is what the program adds.
//
// Timed per dictation: from the stop command on the queue to the task's "idle" after the paste, over 200
// dictations. The counters give its median, p99 and maximum, and split the road by the runtime's own log
// lines, each the median from the stop in ms: the stop handled and the capture told (stop_ms), the
// capture's end (capture_end_ms), the final in the client's hands (final_ms), the final at the
// coordinator (coordinator_ms) and the paste (paste_ms).

#include <algorithm>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#include "dictation_road.hpp"
#include "fixed_iterations.hpp"

namespace {

using namespace talvoro;

constexpr std::chrono::milliseconds kRecording{60};
constexpr std::chrono::milliseconds kLimit{10000};

double percentile_of(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

void BM_DictationStopToPaste(benchmark::State& state) {
  bench::DictationRoad::set_process_switches();
  std::vector<double> totals;
  std::map<std::string, std::vector<double>> segments;
  {
    bench::DictationRoad road;
    road.proxy.script_asr_stream(testing::FakeVoiceProxy::answering_final("明天早上九点开会", "fake"));
    for (auto _ : state) {
      const bench::DictationOutcome outcome = road.dictate(kRecording, kLimit);
      if (!outcome.ended || !outcome.marks.contains("paste")) {
        state.SkipWithError("a dictation did not end with its paste");
        break;
      }
      state.SetIterationTime(outcome.stop_to_idle.count() / 1000.0);
      totals.push_back(outcome.stop_to_idle.count());
      for (const auto& [name, at] : outcome.marks) {
        segments[name].push_back(at.count());
      }
    }
  }
  state.counters["median_ms"] = percentile_of(totals, 0.5);
  state.counters["p99_ms"] = percentile_of(totals, 0.99);
  state.counters["max_ms"] = totals.empty() ? 0 : *std::max_element(totals.begin(), totals.end());
  for (const auto& [name, values] : segments) {
    state.counters[name + "_ms"] = percentile_of(values, 0.5);
  }
}
BENCHMARK(BM_DictationStopToPaste)
    ->Iterations(bench::fixed_iterations(200))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
