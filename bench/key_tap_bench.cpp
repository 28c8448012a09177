// The key tap's path for one key edge. The first benchmark is the whole callback path: a modifier
// change enters the desktop's event route, waits on the tap's run loop, goes through the tap callback
// (cluster lookup, key machine, leader-window timer, dispatch) and a capture command lands on the
// runtime queue; the event then reaches the applications. The second is the decision part alone: key
// machine step, then dispatch of its effects. Both run on the system's event path, so they must stay in
// the low microseconds; log lines go to a sink that drops them (the formatting still counts), as the
// write itself is measured elsewhere. The queue is drained each round so it never fills.

#include <string_view>

#include <benchmark/benchmark.h>

#include "common/log.hpp"
#include "core/input_bindings/builtin_bindings.hpp"
#include "core/keyboard_anchor/anchor_cluster_machine.hpp"
#include "platform/host/host_desktop.hpp"
#include "platform/host/host_run_loop.hpp"
#include "platform/macos/keyboard_trigger/key_tap.hpp"
#include "platform/macos/keyboard_trigger/trigger_dispatch.hpp"

namespace {

using talvoro::core::AnchorClusterMachine;
using talvoro::core::AnchorEvent;
using talvoro::core::LogicalRole;

// One tap of right Option (press and release) through the desktop model into the queue.
void BM_TapEventToQueue(benchmark::State& state) {
  namespace platform = talvoro::platform;
  talvoro::common::log::set_sink([](std::string_view) {});
  platform::HostDesktop desktop;
  platform::HostRunLoop run_loop;
  auto queue = talvoro::core::make_runtime_command_queue();
  platform::KeyTapCells cells{queue.sender, platform::make_trigger_mode_cell(talvoro::core::VoiceTriggerMode::Toggle),
                              std::make_shared<talvoro::core::RecordingStateFlag>(),
                              std::make_shared<platform::InputBindingsCell>(talvoro::core::default_input_bindings()),
                              std::make_shared<platform::SuspendedFlag>(false)};
  platform::KeyTap tap(platform::KeyTapHost{&desktop, &talvoro::common::system_clock()}, cells, {});
  if (!tap.install(run_loop)) {
    state.SkipWithError("tap not installed");
    return;
  }
  std::size_t commands = 0;
  for (auto _ : state) {
    desktop.user_flags_changed(61, 0x40);
    run_loop.run_pending();
    desktop.user_flags_changed(61, 0);
    run_loop.run_pending();
    while (queue.receiver.try_receive()) {
      ++commands;
    }
    desktop.forget_finished_key_events();
  }
  if (commands != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("a tap did not post exactly one command");
  }
  talvoro::common::log::set_sink({});
}
BENCHMARK(BM_TapEventToQueue);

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
