/*
 * Checks the microphone level meter at two depths. The level tests hand sample levels and instants
 * straight to one LevelState, so the smoothing, noise floor and peak follow from the arguments
 * alone and no real time has to pass. The manager tests run a whole probe over a fake audio host
 * and look at the events it emits and the streams it opens. Readings and stream releases can
 * arrive after the call that causes them, so these tests wait with eventually before they compare.
 */
#include "platform/macos/mic_probe/macos_microphone_probe_manager.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/macos/mic_probe/probe_level.hpp"
#include "support/event_recorder.hpp"
#include "support/eventually.hpp"
#include "support/fake_audio_host.hpp"

namespace talvoro::platform::macos {
namespace {

using namespace std::chrono_literals;
using audio_input::SampleFormat;
using mic_probe::LevelState;
using testing::eventually;

const mic_probe::Instant kStart = mic_probe::Instant{} + 10s;

TEST(ProbeLevel, WarmUpEmitsNothingThenASteadyToneLiftsTheFloorSlowly) {
  LevelState state;
  state.reset(kStart);
  EXPECT_FALSE(probe_consume(state, 0.5f, 480, kStart + 100ms).has_value());
  EXPECT_FALSE(probe_consume(state, 0.5f, 480, kStart + 190ms).has_value()) << "within the 80 ms window";
  EXPECT_FALSE(probe_consume(state, 0.5f, 480, kStart + 199ms).has_value()) << "warm-up";
  const auto first = probe_consume(state, 0.5f, 480, kStart + 280ms);
  ASSERT_TRUE(first.has_value());
  EXPECT_FLOAT_EQ(state.noise_floor, 0.0198f);  // threshold 0.0495: gated 1.0
  // The gated input weighs 70% and the previous level 30%: 0.7 * 1.0 + 0.3 * 0 = 0.7 here, and 0.7
  // + 0.3 * 0.7 = 0.91 one reading later.
  EXPECT_FLOAT_EQ(first->level, 0.7f);
  EXPECT_FLOAT_EQ(first->peak, 0.7f);
  const auto second = probe_consume(state, 0.5f, 480, kStart + 360ms);
  ASSERT_TRUE(second.has_value());
  // The floor moves 2% of the way to the input per reading, from 0.0198 to about 0.0294, so a
  // steady tone is not taken for background at once.
  EXPECT_FLOAT_EQ(state.noise_floor, 0.0198f + 0.02f * (0.5f - 0.0198f));
  EXPECT_FLOAT_EQ(second->level, 0.7f + 0.3f * 0.7f);
}

TEST(ProbeLevel, SilenceDecaysTheLevelAndHalvesTheHeldPeakEvery1200Ms) {
  LevelState state;
  state.reset(kStart);
  state.level = 0.8f;
  state.held_peak = 0.8f;
  const auto quiet = probe_consume(state, 0.0f, 480, kStart + 1200ms);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_FLOAT_EQ(quiet->level, 0.8f * 0.7f);
  EXPECT_NEAR(quiet->peak, 0.56f, 1e-6) << "the hold (0.4 after 1.2 s) is below the new level";

  state.level = 0.5f;
  state.held_peak = 0.5f;
  // Both clocks restart at 2000 ms, so the call at 2050 ms is too early for a reading and the one
  // at 3200 ms spans exactly one 1200 ms halving.
  state.decay_clock = state.window_start = kStart + 2000ms;
  EXPECT_FALSE(probe_idle_decay(state, kStart + 2050ms).has_value());
  const auto idle = probe_idle_decay(state, kStart + 3200ms);
  ASSERT_TRUE(idle.has_value());
  EXPECT_FLOAT_EQ(idle->level, 0.5f * 0.85f);
  // Idle decay does not lift the peak to the level: 0.25 stands although the level is 0.425,
  // whereas probe_consume above raised it to 0.56.
  EXPECT_FLOAT_EQ(idle->peak, 0.25f);
  // Values this small end at exactly zero; multiplying by 0.85 alone would leave a remainder for
  // many more readings.
  state.level = 0.0001f;
  state.held_peak = 0.00005f;
  const auto snapped = probe_idle_decay(state, kStart + 3300ms);
  ASSERT_TRUE(snapped.has_value());
  EXPECT_EQ(snapped->level, 0.0f);
  EXPECT_EQ(snapped->peak, 0.0f);
}

class ProbeManager : public ::testing::Test {
 protected:
  // Declaration order matters: the recorder is built on app, and mic is a device of host.
  framework::AppHandle app;
  testing::EventRecorder events{app};
  std::shared_ptr<testing::FakeAudioHost> host = std::make_shared<testing::FakeAudioHost>();
  std::shared_ptr<testing::FakeInputDevice> mic =
      host->add_device("mic-1", "Built-in Microphone", testing::fake_config(48000, 1, SampleFormat::F32));
};

TEST_F(ProbeManager, UnknownDeviceGivesOneZeroReadingAndOpensNothing) {
  MacosMicrophoneProbeManager probes(app, host, 5ms);
  ASSERT_EQ(probes.start("fake:nowhere"), 1u);
  ASSERT_TRUE(eventually([&] { return !events.named("microphone_probe_level").empty(); }));
  const auto reading = events.named("microphone_probe_level").front();
  EXPECT_EQ(common::json::dump(reading.payload), R"({"probe_id":1,"device_id":"fake:nowhere","level":0.0,"peak":0.0})");
  EXPECT_EQ(mic->builds(), 0u);
}

TEST_F(ProbeManager, SecondStartStopsTheFirstAndTakesTheNextId) {
  MacosMicrophoneProbeManager probes(app, host, 5ms);
  ASSERT_EQ(probes.start(std::nullopt), 1u);
  ASSERT_TRUE(eventually([&] { return mic->last_stream() && mic->last_stream()->started(); }));
  // Taken before the second start, because last_stream() later returns the new probe's stream.
  const auto first = mic->last_stream();
  ASSERT_EQ(probes.start(std::nullopt), 2u);
  EXPECT_TRUE(eventually([&] { return first->released(); }));
  ASSERT_TRUE(eventually([&] {
    const auto readings = events.named("microphone_probe_level");
    return !readings.empty() && readings.back().payload["probe_id"] == 2;
  }));
  // A probe started without a device reports null, not the id of the microphone it opened.
  EXPECT_EQ(events.named("microphone_probe_level").back().payload["device_id"], nullptr);
  probes.stop();
  EXPECT_TRUE(eventually([&] { return mic->last_stream()->released(); }));
  probes.stop();  // nothing running: nothing happens
}

TEST_F(ProbeManager, UnsupportedFormatIsLoggedAndReadsZero) {
  mic->set_config(testing::fake_config(48000, 1, SampleFormat::Other));
  MacosMicrophoneProbeManager probes(app, host, 5ms);
  ASSERT_EQ(probes.start(std::nullopt), 1u);
  ASSERT_TRUE(eventually([&] { return events.named("microphone_probe_level").size() == 1; }));
  EXPECT_EQ(events.named("microphone_probe_level").front().payload["level"], 0);
}

}  // namespace
}  // namespace talvoro::platform::macos
