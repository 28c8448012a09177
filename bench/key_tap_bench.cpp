// The key tap's decision path for one key edge: key machine step, then dispatch of its effects into the
// runtime queue (drained each round so it never fills). It runs on the system's event path, so it must
// stay in the low microseconds; log lines go to a sink that drops them, as the write itself is
// measured elsewhere.

#include <string_view>

#include <benchmark/benchmark.h>

#include "common/log.hpp"
#include "core/keyboard_anchor/anchor_cluster_machine.hpp"
#include "platform/macos/keyboard_trigger/trigger_dispatch.hpp"

namespace {

using talvoro::core::AnchorClusterMachine;
using talvoro::core::AnchorEvent;
using talvoro::core::LogicalRole;

void BM_TapAnchorPressAndRelease(benchmark::State& state) {
  talvoro::common::log::set_sink([](std::string_view) {});
  auto queue = talvoro::core::make_runtime_command_queue();
  talvoro::core::RecordingStateFlag recording;
  talvoro::platform::TapCaptureState capture;
  AnchorClusterMachine machine(LogicalRole::Speak);
  const auto apply = [&](const talvoro::core::TapDecision& decision) {
    for (const auto& effect : {decision.first, decision.second}) {
      if (effect) {
        talvoro::platform::dispatch_effect(effect->first, effect->second, true, recording, capture, queue.sender);
      }
    }
  };
  for (auto _ : state) {
    apply(machine.handle(AnchorEvent::anchor_down()));
    apply(machine.handle(AnchorEvent::anchor_up()));
    while (queue.receiver.try_receive()) {
    }
    capture.clear();
  }
  talvoro::common::log::set_sink({});
}
BENCHMARK(BM_TapAnchorPressAndRelease);

void BM_ClassifyEditKey(benchmark::State& state) {
  std::uint16_t code = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(talvoro::platform::classify_edit_key(code, 0x100000));
    code = static_cast<std::uint16_t>((code + 1) % 128);
  }
}
BENCHMARK(BM_ClassifyEditKey);

}  // namespace
