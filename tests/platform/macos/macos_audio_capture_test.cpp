/*
 * Runs the macOS capture front on a fake audio host and follows captures from prewarm to release.
 * A start answers through a channel with a session, whose frames, markers and stop flag the tests
 * use, while the fake microphone feeds samples and keeps the streams it built. Captures and
 * prewarm builds go on beside the test, so it polls for log lines or stream states before
 * checking. With prewarm on, a unit must be parked before a start can take it, and the pool parks
 * another after the capture ends.
 */
#include "platform/macos/audio/macos_audio_capture.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/audio_capture/capture_markers.hpp"
#include "support/event_recorder.hpp"
#include "support/eventually.hpp"
#include "support/fake_audio_host.hpp"
#include "support/log_capture.hpp"

namespace talvoro::platform::macos {
namespace {

using audio_input::SampleFormat;
using testing::eventually;
using testing::fake_config;
using testing::FakeAudioHost;
using testing::LogCapture;

// The first value is the heal window. The silent-unit test expects its 40 ms in a log line, so the
// two must change together.
constexpr CaptureTimings kQuickTimings{std::chrono::milliseconds(40), std::chrono::milliseconds(2),
                                       std::chrono::milliseconds(2)};

class CaptureFront : public ::testing::Test {
 protected:
  // Without an application handle there is nowhere to send level events; the test for those events
  // passes one in.
  std::shared_ptr<MacosAudioCapture> make_front(bool prewarm, std::optional<framework::AppHandle> app = std::nullopt) {
    return MacosAudioCapture::with_app_handle(std::move(app), host, {prewarm, kQuickTimings});
  }

  // Waits for the one answer of a start.
  static CaptureStartResult answer_of(common::ChannelReceiver<CaptureStartResult>& receiver) {
    // Kept outside the lambda because try_receive takes the item out of the channel: a second call
    // would find nothing. If the wait runs out, the caller gets an error value and not an empty
    // optional.
    std::optional<CaptureStartResult> answer;
    EXPECT_TRUE(eventually([&] {
      answer = receiver.try_receive();
      return answer.has_value();
    }));
    return answer ? std::move(*answer) : CaptureStartResult(std::unexpected(std::string("no answer")));
  }

  // The default capacity matches the 64 the tests pass to prewarm. A parked unit is used only when
  // the capacity fits, so a different value here would turn the warm tests cold.
  core::AudioSession start(MacosAudioCapture& front, std::size_t capacity = 64,
                           std::optional<std::string> device = std::nullopt) {
    auto receiver = front.start_capture_async(capacity, std::move(device));
    auto answer = answer_of(receiver);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return std::move(*answer);
  }

  void stop(core::AudioSession& session) {
    // The flag is only a request. The capture notices it later, and its log line tells that it has
    // ended.
    session.stop->store(true);
    ASSERT_TRUE(eventually([&] { return logs.contains("[coreaudio] capture stopped"); }));
  }

  // Counts every ready line logged so far in the test, not the units parked at the moment. A count
  // of 2 therefore means that the pool has armed a second time.
  bool parked_count_reaches(std::size_t count) {
    return eventually(
        [&] { return logs.with_prefix("[coreaudio-prewarm] AudioUnit ready (initialized, stopped)").size() >= count; });
  }

  // Members are destroyed in reverse order, so the log capture outlives the host and the
  // microphone declared after it.
  LogCapture logs;
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  // The first device added acts as the default input until set_default names another.
  std::shared_ptr<testing::FakeInputDevice> mic =
      host->add_device("mic-1", "Built-in Microphone", fake_config(48000, 1, SampleFormat::F32));
};

TEST_F(CaptureFront, PrewarmOffRunsEveryCaptureColdAndNeverParks) {
  auto front = make_front(false);
  // With prewarm off this call must do nothing: the single build counted below belongs to the
  // capture itself.
  front->prewarm(64, std::nullopt);
  auto session = start(*front);
  EXPECT_EQ(session.sample_rate, 48000u);
  EXPECT_FALSE(session.markers->prewarm.load());
  EXPECT_EQ(session.markers->parked_ms.load(), 0u);
  EXPECT_EQ(session.markers->capture_fmt.load(), core::CaptureFormat::F32);
  stop(session);
  EXPECT_EQ(mic->builds(), 1u);
  EXPECT_TRUE(logs.with_prefix("[coreaudio-prewarm]").empty());
  EXPECT_TRUE(logs.contains("[coreaudio] capture started: 48000Hz mono prewarm=false parked_ms=0"));
}

TEST_F(CaptureFront, ParkedUnitIsPlayedAndThePoolReArmsAfterStop) {
  auto front = make_front(true);
  front->prewarm(64, std::nullopt);
  // Waiting is needed for the warm path. A start that comes while the unit is still being built
  // runs cold.
  ASSERT_TRUE(parked_count_reaches(1));
  auto session = start(*front);
  EXPECT_TRUE(session.markers->prewarm.load());
  EXPECT_EQ(mic->builds(), 1u) << "the parked unit was only started";
  // The largest magnitude is that of the negative sample, 0.5, and the marker holds it in
  // millionths: 500000. Mono float input reaches the frame unchanged.
  const float tone[] = {0.25f, -0.5f, 0.1f};
  ASSERT_TRUE(mic->last_stream()->feed_f32(tone));
  auto frame = session.frames.try_receive();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(*frame, (core::AudioFrame{0.25f, -0.5f, 0.1f}));
  EXPECT_EQ(session.markers->capture_peak_e6.load(), 500000u);
  EXPECT_EQ(session.markers->first_cb_samples.load(), 3u);
  EXPECT_GT(session.markers->capture_to_first_cb_ms.load(), 0u);
  stop(session);
  // A played unit is not put back. It is released, and the pool builds a fresh one.
  EXPECT_TRUE(eventually([&] { return mic->streams()[0]->released(); }));
  ASSERT_TRUE(parked_count_reaches(2)) << "ensure_warm parks a new unit for the last configuration";
  // The one frame fed was taken above, and stopping adds none.
  EXPECT_FALSE(session.frames.try_receive().has_value());
}

TEST_F(CaptureFront, MisfitCapacityRunsColdAndParksForTheNewConfiguration) {
  auto front = make_front(true);
  front->prewarm(64, std::nullopt);
  ASSERT_TRUE(parked_count_reaches(1));
  // The unit was parked for a capacity of 64, so a request for 128 cannot use it.
  auto session = start(*front, 128);
  EXPECT_FALSE(session.markers->prewarm.load());
  EXPECT_TRUE(eventually([&] { return mic->streams()[0]->released(); })) << "the parked unit got Shutdown";
  stop(session);
  ASSERT_TRUE(parked_count_reaches(2));
  // Being warm at 128 shows that the pool took over the last capture's configuration, not the one
  // first given to prewarm.
  auto next = start(*front, 128);
  EXPECT_TRUE(next.markers->prewarm.load());
  stop(next);
}

TEST_F(CaptureFront, CaptureDuringAPrewarmBuildRunsColdAndTheLateUnitIsDiscarded) {
  mic->hold_next_build();
  auto front = make_front(true);
  front->prewarm(64, std::nullopt);
  ASSERT_TRUE(eventually([&] { return mic->build_is_held(); }));
  // The start does not wait for the held build. It makes its own stream, which is therefore
  // finished first and is streams()[0]; the prewarm's becomes streams()[1].
  auto session = start(*front);
  EXPECT_FALSE(session.markers->prewarm.load());
  mic->release_held_build();
  // The cold build finished first; the stale prewarm unit is released without ever playing.
  ASSERT_TRUE(eventually([&] {
    const auto streams = mic->streams();
    return streams.size() == 2 && streams[1]->released() && !streams[1]->started();
  }));
  EXPECT_TRUE(mic->streams()[0]->started());
  // A late unit is discarded before it counts as ready, so the first ready line of this test can
  // only come from the re-arm after the stop.
  EXPECT_TRUE(logs.with_prefix("[coreaudio-prewarm] AudioUnit ready").empty());
  stop(session);
  ASSERT_TRUE(parked_count_reaches(1));
}

TEST_F(CaptureFront, DefaultInputChangedWhileParkedRebuildsCold) {
  auto other = host->add_device("mic-2", "USB Microphone", fake_config(16000, 1, SampleFormat::F32));
  auto front = make_front(true);
  front->prewarm(64, std::nullopt);
  ASSERT_TRUE(parked_count_reaches(1));
  // Changed after parking, so the start itself has to compare the parked unit's device with the
  // current default. Playing the unit would record from the old microphone.
  host->set_default(other);
  auto session = start(*front);
  EXPECT_TRUE(logs.contains("[coreaudio-prewarm] input device changed; rebuilding cold"));
  EXPECT_FALSE(session.markers->prewarm.load());
  EXPECT_EQ(session.sample_rate, 16000u);
  EXPECT_GE(session.markers->parked_ms.load(), 0u);
  stop(session);
}

TEST_F(CaptureFront, SilentParkedUnitIsRebuiltOnceOnTheSameWiring) {
  auto front = make_front(true);
  front->prewarm(64, std::nullopt);
  ASSERT_TRUE(parked_count_reaches(1));
  // No samples are fed after this, so the peak is still exactly zero when the 40 ms window ends,
  // and the heal replaces the stream.
  auto session = start(*front);
  ASSERT_TRUE(eventually([&] { return mic->streams().size() == 2 && mic->streams()[1]->started(); }));
  EXPECT_TRUE(logs.contains("[coreaudio-heal] warm AudioUnit emitted exact zero for 40ms; rebuilding once"));
  EXPECT_TRUE(eventually([&] { return session.markers->stream_rebuilt.load(); }));
  EXPECT_TRUE(eventually([&] { return mic->streams()[0]->released(); }));
  const float sample[] = {0.5f};
  // The session is the one returned before the rebuild. The caller keeps its receiver and need not
  // know that the stream behind it was changed.
  ASSERT_TRUE(mic->streams()[1]->feed_f32(sample));
  EXPECT_TRUE(session.frames.try_receive().has_value()) << "the rebuilt stream feeds the same frame channel";
  stop(session);
}

TEST_F(CaptureFront, HealRejectsARebuiltStreamAtAnotherRate) {
  auto front = make_front(true);
  front->prewarm(64, std::nullopt);
  ASSERT_TRUE(parked_count_reaches(1));
  // The parked unit keeps the 48000 Hz it was built with, and only the heal's new build sees 44100
  // Hz. The caller already has its sample rate by then, so frames at another rate would be read at
  // the wrong speed.
  mic->set_config(fake_config(44100, 1, SampleFormat::F32));
  auto session = start(*front);
  ASSERT_TRUE(eventually(
      [&] { return logs.contains("[coreaudio-heal] rebuilt rate 44100Hz differs from session 48000Hz; rejecting"); }));
  EXPECT_FALSE(session.markers->stream_rebuilt.load());
  // The rejected stream must be closed as well, or it would hold the device beside the running
  // one.
  ASSERT_TRUE(eventually([&] { return mic->streams().size() == 2 && mic->streams()[1]->released(); }));
  stop(session);
}

TEST_F(CaptureFront, SignalBeforeTheHealWindowKeepsTheUnit) {
  auto front = make_front(true, std::nullopt);
  front->prewarm(64, std::nullopt);
  ASSERT_TRUE(parked_count_reaches(1));
  auto session = start(*front);
  // One sample other than zero is enough. The heal looks for exact zero, not for quiet input, so a
  // silent room with some noise keeps its unit.
  const float sample[] = {0.0f, 0.01f};
  ASSERT_TRUE(mic->last_stream()->feed_f32(sample));
  // Twice the window, so that the moment for the heal has passed before the test checks that
  // nothing happened.
  std::this_thread::sleep_for(kQuickTimings.heal_window * 2);
  EXPECT_EQ(mic->streams().size(), 1u);
  EXPECT_TRUE(logs.with_prefix("[coreaudio-heal]").empty());
  stop(session);
}

// One device format with the mono frame expected from it and the format marker the session should
// show.
struct ConversionCase {
  SampleFormat format;
  std::uint16_t channels;
  core::AudioFrame expected;
  core::CaptureFormat word;
};

// The fixture already brings in the test base class, so only the parameter interface is added to
// it.
class CaptureConversion : public CaptureFront, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(CaptureConversion, DeviceBuffersBecomeMonoFloatFrames) {
  const auto& param = GetParam();
  // Set before the start, since the stream is built with the configuration the device has then.
  mic->set_config(fake_config(16000, param.channels, param.format));
  auto front = make_front(false);
  auto session = start(*front);
  auto stream = mic->last_stream();
  switch (param.format) {
    case SampleFormat::F32: {
      // Each stereo pair is averaged: (0.5 + 0.25) / 2 = 0.375, (-1 + 0) / 2 = -0.5, (0.75 + 0.25)
      // / 2 = 0.5. The seventh sample has no partner and is left out, so three values come out.
      const float samples[] = {0.5f, 0.25f, -1.0f, 0.0f, 0.75f, 0.25f, 0.9f};  // 7 interleaved samples
      ASSERT_TRUE(stream->feed_f32(samples));
      break;
    }
    case SampleFormat::I16: {
      // Divided by 32768: 16384 becomes 0.5 and -32768 exactly -1, while the largest positive
      // value stays just below 1.
      const std::int16_t samples[] = {16384, -16384, 32767, -32768};
      ASSERT_TRUE(stream->feed_i16(samples));
      break;
    }
    default: {
      // Unsigned samples are centred on 32768. The first pair becomes 0 and -1, which average to
      // -0.5; the second becomes 0.5 and -0.5, which average to 0.
      const std::uint16_t samples[] = {32768, 0, 49152, 16384};
      ASSERT_TRUE(stream->feed_u16(samples));
      break;
    }
  }
  auto frame = session.frames.try_receive();
  ASSERT_TRUE(frame.has_value());
  // Must stop the test on a mismatch, because the loop indexes the expected frame by the received
  // size.
  ASSERT_EQ(frame->size(), param.expected.size());
  for (std::size_t i = 0; i < frame->size(); ++i) {
    EXPECT_FLOAT_EQ((*frame)[i], param.expected[i]) << i;
  }
  EXPECT_EQ(session.markers->capture_fmt.load(), param.word);
  stop(session);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureConversion,
    ::testing::Values(ConversionCase{SampleFormat::F32, 2, {0.375f, -0.5f, 0.5f}, core::CaptureFormat::F32},
                      ConversionCase{SampleFormat::I16, 1, {0.5f, -0.5f, 32767.0f / 32768.0f, -1.0f},
                                     core::CaptureFormat::I16},
                      ConversionCase{SampleFormat::U16, 2, {-0.5f, 0.0f}, core::CaptureFormat::U16}));

TEST_F(CaptureFront, StartFailuresReachTheCallerAsTheirTexts) {
  auto front = make_front(false);
  // Runs one start and gives its error text, or "started" if it succeeds, so a missing failure
  // shows up as a plain text difference.
  const auto failure = [&] {
    auto receiver = front->start_capture_async(64, std::nullopt);
    auto answer = answer_of(receiver);
    return answer ? std::string("started") : answer.error();
  };
  mic->set_config(std::unexpected(std::string("device busy")));
  EXPECT_EQ(failure(), "[coreaudio] 获取设备配置失败: device busy");
  mic->set_config(fake_config(48000, 1, SampleFormat::Other));
  EXPECT_EQ(failure(), "[coreaudio] 不支持的采样格式: I24");
  // Each fault is lifted before the next is set, because the earliest failing step decides the
  // text. Configuration, format, build and start are checked in the order a capture passes them.
  mic->set_config(fake_config(48000, 1, SampleFormat::F32));
  mic->fail_builds("no memory");
  EXPECT_EQ(failure(), "[coreaudio] 创建输入流失败: no memory");
  mic->fail_builds(std::nullopt);
  mic->fail_starts("device unplugged");
  EXPECT_EQ(failure(), "[coreaudio] 启动输入流失败: device unplugged");
  // The start fault is still set, but the device lookup comes first and so gives the answer.
  host->set_default(nullptr);
  EXPECT_EQ(failure(), "[coreaudio] 未找到麦克风设备");
  // A host that cannot start is reported as a missing microphone too, with the cause added after
  // the text.
  host->fail_start("cannot open libportaudio.so.2: file too short");
  EXPECT_EQ(failure(), "[coreaudio] 未找到麦克风设备: cannot open libportaudio.so.2: file too short");
}

TEST_F(CaptureFront, DeviceResolutionFallsBackToTheDefaultInput) {
  auto usb = host->add_device("usb-7", "USB Microphone", fake_config(44100, 1, SampleFormat::F32));
  auto front = make_front(false);
  // The device is found by its prefixed id or by its plain name, both giving 44100 Hz. An id that
  // no longer exists falls back to the default at 48000 Hz and logs that it did.
  const std::vector<std::pair<std::optional<std::string>, std::uint32_t>> cases{
      {"fake:usb-7", 44100}, {"USB Microphone", 44100}, {"fake:gone", 48000}, {"", 48000}, {std::nullopt, 48000}};
  for (const auto& [id, rate] : cases) {
    // Without clearing, the fallback line of an earlier case would satisfy a later check, and stop
    // would find the previous capture's end line at once.
    logs.clear();
    auto session = start(*front, 64, id);
    EXPECT_EQ(session.sample_rate, rate) << id.value_or("<none>");
    EXPECT_EQ(logs.contains("[coreaudio] selected input unavailable; using system default"), id == "fake:gone")
        << id.value_or("<none>");
    stop(session);
  }
}

TEST_F(CaptureFront, FullFrameQueueCountsDroppedFrames) {
  auto front = make_front(false);
  // The queue holds two frames and nothing reads it during the loop, so of five frames three are
  // dropped. Feeding still succeeds: a slow reader never holds up the device callback.
  auto session = start(*front, 2);
  const float sample[] = {0.1f};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(mic->last_stream()->feed_f32(sample));
  }
  EXPECT_EQ(session.dropped_frames->load(), 3u);
  EXPECT_TRUE(session.frames.try_receive().has_value());
  stop(session);
}

TEST_F(CaptureFront, DroppedAnswerStopsTheCaptureAtOnce) {
  auto front = make_front(true);
  front->prewarm(64, std::nullopt);
  ASSERT_TRUE(parked_count_reaches(1));
  {
    // The receiver goes at the end of this block, before any answer is read. With nobody to take
    // the session, the capture has to end itself or the microphone would stay open.
    auto dropped = front->start_capture_async(64, std::nullopt);
  }
  ASSERT_TRUE(eventually([&] { return mic->streams()[0]->released(); }));
  EXPECT_TRUE(eventually([&] { return logs.contains("[coreaudio] capture stopped"); }));
  ASSERT_TRUE(parked_count_reaches(2)) << "the pool re-arms as after any capture";
}

TEST_F(CaptureFront, SessionDroppedWithoutStopEndsTheCapture) {
  auto front = make_front(false);
  {
    // The stop flag is never set here. Dropping the session must be enough to end the capture and
    // release its stream.
    auto session = start(*front);
  }
  ASSERT_TRUE(eventually([&] { return mic->last_stream()->released(); }));
  EXPECT_TRUE(eventually([&] { return logs.contains("[coreaudio] capture stopped"); }));
}

TEST_F(CaptureFront, LevelEventsReachThePages) {
  framework::AppHandle app;
  testing::EventRecorder events(app);
  auto front = make_front(false, app);
  auto session = start(*front);
  const std::vector<float> loud(480, 0.2f);
  // Feeds again on every try because a level is sent only when an 80 ms window closes, which a
  // single buffer at the start cannot do.
  ASSERT_TRUE(eventually([&] {
    mic->last_stream()->feed_f32(loud);
    return !events.named("capsule_audio_level").empty();
  }));
  const auto level = events.named("capsule_audio_level").front();
  EXPECT_FALSE(level.target.has_value());
  EXPECT_TRUE(level.payload.is_number());
  EXPECT_NEAR(level.payload.get<double>(), 0.7, 1e-6) << "gated 1.0 rising from 0: 0.7";
  // The prefix ends before the number, since the sample count depends on how many buffers were fed
  // until the window closed.
  EXPECT_FALSE(logs.with_prefix("[coreaudio-level] peak=0.200000 gated=1.000 level=0.700 samples=").empty());
  stop(session);
}

// A receive of the caller's waiting on a context of the test's own, as the streaming run's waits on the
// runtime's: the last sender of its channel to go posts the end there.
template <typename T>
class WaitingReceive {
 public:
  explicit WaitingReceive(common::ChannelReceiver<T>& receiver) : receiver_(receiver) {
    // Spawning only queues the coroutine. The poll then runs it to the point where it waits, so
    // the receive is pending when the constructor returns.
    boost::asio::co_spawn(
        context_, [this]() -> boost::asio::awaitable<void> { received_ = co_await receiver_.receive(); },
        boost::asio::detached);
    context_.poll();
  }
  // The coroutine holds this object's address, so a copy would leave it writing to the original.
  WaitingReceive(const WaitingReceive&) = delete;
  WaitingReceive& operator=(const WaitingReceive&) = delete;
  // A receive still waiting ends before its context goes, so that no sender posts to a context gone.
  ~WaitingReceive() {
    receiver_.close();
    context_.poll();
  }

  bool still_waiting() {
    // Runs whatever is ready and returns without blocking, so a result already posted is seen and
    // a missing one does not hang the test.
    context_.poll();
    return !received_.has_value();
  }
  // The receive got no item: every sender had gone.
  bool saw_the_end() {
    context_.poll();
    return received_.has_value() && !received_->has_value();
  }

 private:
  // Not owned: the receiver has to outlive this object, whose destructor still closes it.
  common::ChannelReceiver<T>& receiver_;
  boost::asio::io_context context_;
  // The outer optional is set once the receive has returned. The inner one holds the item, or is
  // empty if the channel ended.
  std::optional<std::optional<T>> received_;
};

// The stop's end: once the wait for the captures has answered, no capture holds a sender of the
// caller's channels, so nothing posts to the caller any more; a start after the end gets no capture.
TEST_F(CaptureFront, EndedCapturesHaveLetGoOfTheCallersChannelsWhenTheWaitAnswers) {
  for (const bool prewarm : {true, false}) {
    SCOPED_TRACE(prewarm ? "parked unit" : "cold capture");
    auto front = make_front(prewarm);
    front->prewarm(64, std::nullopt);
    if (prewarm) {
      ASSERT_TRUE(parked_count_reaches(1));
    }
    auto session = start(*front);
    // Declared after the session, so it is destroyed first, while the frames it refers to still
    // exist.
    WaitingReceive<core::AudioFrame> frames(session.frames);
    ASSERT_TRUE(frames.still_waiting());

    front->end_captures();
    // Ending only asks; this call waits until the captures have let go, and returns true if that
    // happens before the deadline. The checks below therefore need no polling of their own.
    ASSERT_TRUE(front->captures_released_by(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    // Streams that never started are passed over, as the claim concerns only those that ran.
    EXPECT_TRUE(std::ranges::all_of(mic->streams(), [](const auto& stream) {
      return !stream->started() || stream->released();
    })) << "a started stream was still open when the wait answered";
    EXPECT_TRUE(frames.saw_the_end()) << "a sender of the frames was still held when the wait answered";

    auto late = front->start_capture_async(64, std::nullopt);
    WaitingReceive<CaptureStartResult> late_answer(late);
    EXPECT_TRUE(late_answer.saw_the_end()) << "a start after the end has a capture answering it";
  }
}

// A capture still building when the end comes holds the start's answer: the wait is for it too, and
// gives up at its deadline while the build does not return.
TEST_F(CaptureFront, TheWaitForTheEndCoversACaptureStillBuildingUpToItsDeadline) {
  mic->hold_next_build();
  auto front = make_front(false);
  // The receiver is kept to the end of the test. Dropping it would itself stop the capture and
  // blur what end_captures does.
  auto answer = front->start_capture_async(64, std::nullopt);
  ASSERT_TRUE(eventually([&] { return mic->build_is_held(); }));
  front->end_captures();
  // The build is held, so the 50 ms must run out. A true here would mean that the wait overlooked
  // a capture without a stream.
  EXPECT_FALSE(front->captures_released_by(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  mic->release_held_build();
  EXPECT_TRUE(front->captures_released_by(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_TRUE(mic->last_stream()->released()) << "the capture built after the end is closed by then";
}

TEST(PrewarmSwitch, Words) {
  // Spaces around the word and letter case are ignored, so " No " and "OFF" switch prewarm off
  // like "0" and "false". An unset value leaves it on.
  const std::vector<std::pair<std::optional<std::string_view>, bool>> cases{
      {std::nullopt, true}, {"0", false}, {" No ", false}, {"OFF", false}, {"false", false}, {"", true}, {"1", true}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(prewarm_enabled_from(value), expected) << (value ? *value : "<unset>");
  }
}

}  // namespace
}  // namespace talvoro::platform::macos
