/*
 * Runs each capture on a detached thread and may keep one built, unstarted stream parked so that a
 * start can skip the build. start_capture_async either sends Play to a fitting parked thread or
 * spawns a cold one; both lead to `play`, which starts the stream, hands over the session, stays
 * until the capture ends and then re-arms the pool. The pool lock guards the slot, the wanted
 * settings and a generation number, by which a build under way learns that it is outdated. Builds
 * and waits happen outside that lock.
 */
#include "platform/macos/audio/macos_audio_capture.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "common/guarded.hpp"
#include "common/log.hpp"
#include "common/switch_values.hpp"
#include "common/thread_name.hpp"
#include "platform/audio_input/replay_host.hpp"
#include "platform/macos/audio/capture_stream.hpp"
#include "platform/macos/audio/captures_in_flight.hpp"
#include "platform/windows/audio/ptt_cells.hpp"

namespace talvoro::platform::macos {

namespace {

namespace log = common::log;
using Clock = std::chrono::steady_clock;
using ResultSender = common::ChannelSender<CaptureStartResult>;

std::uint64_t ms_since(Clock::time_point from) {
  // A time point in the future gives 0 instead of wrapping round to a huge unsigned number.
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count()));
}

// A start's answer as the capture carrying it out holds it. Members go in reverse order: the sender
// first, then the capture's share of the count, so that the stop's wait never ends before the sender.
struct StartAnswer {
  CapturesInFlight::Hold hold;
  ResultSender result;
};

struct PlayCommand {
  StartAnswer answer;
};
struct ShutdownCommand {};
using WarmCommand = std::variant<PlayCommand, ShutdownCommand>;

// The parked thread's unbounded command channel. The receiver blocks; it sees the end once the sender
// is gone. A send fails (handing the command back) once the receiver is gone.
class WarmCommandQueue {
 public:
  // The refused command comes back in the error so that the start's answer inside it can still go
  // to a cold thread.
  std::expected<void, WarmCommand> send(WarmCommand command) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) {
      return std::unexpected(std::move(command));
    }
    commands_.push_back(std::move(command));
    ready_.notify_one();
    return {};
  }
  std::optional<WarmCommand> receive() {
    std::unique_lock lock(mutex_);
    // Commands queued before the sender went are still handed out; only an empty queue without a
    // sender gives none.
    ready_.wait(lock, [this] { return !commands_.empty() || sender_gone_; });
    if (commands_.empty()) {
      return std::nullopt;
    }
    WarmCommand command = std::move(commands_.front());
    commands_.pop_front();
    return command;
  }
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
    ready_.notify_one();
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WarmCommand> commands_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

// The pool's end of the queue: releasing it ends the parked thread's wait.
class WarmCommandSender {
 public:
  explicit WarmCommandSender(std::shared_ptr<WarmCommandQueue> queue) : queue_(std::move(queue)) {}
  WarmCommandSender(WarmCommandSender&&) noexcept = default;
  WarmCommandSender& operator=(WarmCommandSender&&) noexcept = default;
  ~WarmCommandSender() {
    // A moved-from sender has no queue and must not close the one it passed on.
    if (queue_) {
      queue_->close_sender();
    }
  }
  std::expected<void, WarmCommand> send(WarmCommand command) const { return queue_->send(std::move(command)); }

 private:
  std::shared_ptr<WarmCommandQueue> queue_;
};

// How to reach a parked thread and what its unit was asked for. `device_id` is the preference as
// given, not the identifier of the device it led to.
struct WarmSlot {
  WarmCommandSender commands;
  std::optional<std::string> device_id;
  std::size_t capacity;
};

// The latest request's settings. They outlast the capture, so its end can warm a unit for the next
// start.
struct Wanted {
  std::size_t capacity;
  std::optional<std::string> device_id;
};

struct WarmPool {
  std::optional<WarmSlot> slot;
  std::optional<Wanted> wanted;
  // Raised when a slot is taken or retired and when a start finds none; a unit whose build began
  // under an older number is not parked.
  std::uint64_t generation = 0;
  // Set while a prewarm thread builds, which holds off a second one.
  bool warming = false;
  bool closed = false;  // the front is gone: nothing is parked any more
};

struct ColdMode {
  StartAnswer answer;
};
// The pool's generation when the build was ordered, compared before the unit is parked.
struct PrewarmMode {
  std::uint64_t generation;
};

}  // namespace

// Owned jointly by the front and its threads. As the threads are detached, this ownership is what
// keeps the host, the pool and the count alive for them after the front is gone.
struct MacosAudioCapture::Shared : std::enable_shared_from_this<MacosAudioCapture::Shared> {
  std::optional<framework::AppHandle> app;
  std::shared_ptr<audio_input::AudioHost> host;
  Options options;
  common::Guarded<WarmPool> pool;
  CapturesInFlight in_flight;

  void close_pool();
  void ensure_warm();
  // The caller holds the pool lock; `ensure_warm` is the form that takes it.
  void ensure_warm_locked(WarmPool& pool_state);
  void spawn_capture_thread(std::size_t capacity, std::optional<std::string> device_id,
                            std::variant<ColdMode, PrewarmMode> mode);
  void capture_thread(std::size_t capacity, std::optional<std::string> device_id,
                      std::variant<ColdMode, PrewarmMode> mode);
  void run_prewarmed(std::size_t capacity, std::optional<std::string> device_id, std::uint64_t generation);
  // The caller keeps the start's answer until `play` has returned, having let go of the frames.
  void play(BuiltCapture built, const ResultSender& result, const std::optional<std::string>& device_id,
            bool prewarm, std::uint64_t parked);
  void heal_silent_unit(BuiltCapture& built, const std::optional<std::string>& device_id);
  bool sleep_until_stop_or(Clock::time_point deadline, const CaptureWiring& wiring) const;
};

namespace {

// Preferences are compared as given, so an unset one and an empty one do not fit each other,
// although both open the default input.
bool slot_fits(const WarmSlot& slot, const Wanted& wanted) {
  return slot.capacity == wanted.capacity && slot.device_id == wanted.device_id;
}

// Takes a misfit slot out of the pool and tells its thread to end.
void retire_slot(WarmPool& pool) {
  if (pool.slot) {
    (void)pool.slot->commands.send(ShutdownCommand{});
    // Dropping the slot closes the sender too, so the thread's wait ends in any case.
    pool.slot.reset();
    ++pool.generation;
  }
}

void deliver(const ResultSender& result, CaptureStartResult answer) { (void)result.try_send(std::move(answer)); }

}  // namespace

// Also makes a build under way discard its unit, as run_prewarmed looks at `closed` before
// parking. A capture that is already playing goes on.
void MacosAudioCapture::Shared::close_pool() {
  if (auto guard = pool.lock()) {
    (*guard)->closed = true;
    (*guard)->slot.reset();
  }
}

void MacosAudioCapture::Shared::ensure_warm() {
  if (auto guard = pool.lock()) {
    ensure_warm_locked(**guard);
  }
}

void MacosAudioCapture::Shared::ensure_warm_locked(WarmPool& pool_state) {
  // A build under way is left alone even when `wanted` has changed since; the slot is compared
  // with it again at the next call.
  if (!options.prewarm_enabled || pool_state.closed || pool_state.warming || !pool_state.wanted) {
    return;
  }
  const Wanted wanted = *pool_state.wanted;
  if (pool_state.slot && slot_fits(*pool_state.slot, wanted)) {
    return;
  }
  // Must come before the generation is read for the thread: retiring raises it, and a unit
  // carrying the number from before would be discarded once built.
  retire_slot(pool_state);
  pool_state.warming = true;
  try {
    std::thread([self = shared_from_this(), wanted, generation = pool_state.generation] {
      common::set_current_thread_name("talvoro-prewarm");
      self->capture_thread(wanted.capacity, wanted.device_id, PrewarmMode{generation});
    }).detach();
  } catch (const std::system_error&) {
    pool_state.warming = false;  // a later re-arm tries again
  }
}

void MacosAudioCapture::Shared::spawn_capture_thread(std::size_t capacity, std::optional<std::string> device_id,
                                                     std::variant<ColdMode, PrewarmMode> mode) {
  try {
    // The mode goes on into the capture: a start's answer left behind here would outlive the capture.
    std::thread([self = shared_from_this(), capacity, device_id = std::move(device_id),
                 mode = std::move(mode)]() mutable {
      common::set_current_thread_name("talvoro-capture");
      self->capture_thread(capacity, device_id, std::move(mode));
    }).detach();
  } catch (const std::system_error&) {
    // The start's answer goes with the thread that never ran: the caller sees the channel closed.
  }
}

void MacosAudioCapture::Shared::capture_thread(std::size_t capacity, std::optional<std::string> device_id,
                                               std::variant<ColdMode, PrewarmMode> mode) {
  if (auto* prewarm = std::get_if<PrewarmMode>(&mode)) {
    run_prewarmed(capacity, std::move(device_id), prewarm->generation);
    return;
  }
  // Declared before `built`, so it is destroyed after it: the share of the count goes back only
  // when nothing of the build is left.
  const StartAnswer answer = std::move(std::get<ColdMode>(mode).answer);
  auto built = build_capture(*host, capacity, device_id, app);
  if (!built) {
    deliver(answer.result, std::unexpected(std::move(built.error())));
    return;
  }
  play(std::move(*built), answer.result, device_id, false, 0);
}

void MacosAudioCapture::Shared::run_prewarmed(std::size_t capacity, std::optional<std::string> device_id,
                                              std::uint64_t generation) {
  // Built without the pool lock, so a start need not wait for the device; the generation test
  // below catches what happened meanwhile.
  auto built = build_capture(*host, capacity, device_id, app);
  if (!built) {
    log::write("[coreaudio-prewarm] build failed; cold path remains available: {}", built.error());
    if (auto guard = pool.lock()) {
      (*guard)->warming = false;
    }
    return;
  }
  auto queue = std::make_shared<WarmCommandQueue>();
  {
    auto guard = pool.lock();
    if (!guard) {
      return;  // the unit is released on the way out
    }
    WarmPool& pool_state = **guard;
    // Cleared before the test, so that a discarded unit doesn't hold off the next re-arming.
    pool_state.warming = false;
    // For example, a build ordered at generation 4 finds 5 after a start came in: that start runs
    // cold, and this unit is released instead of parked.
    if (pool_state.generation != generation || pool_state.closed) {
      return;  // a capture start or a retirement happened while this unit was built
    }
    pool_state.slot.emplace(WarmSlot{WarmCommandSender(queue), device_id, capacity});
  }

  log::line("[coreaudio-prewarm] AudioUnit ready (initialized, stopped)");
  const auto parked_since = Clock::now();
  // Waits with the pool unlocked, since a start needs that lock to take the slot.
  auto command = queue->receive();
  queue->close_receiver();
  // No command at all means the slot was dropped without one, as close_pool does.
  if (!command || std::holds_alternative<ShutdownCommand>(*command)) {
    return;
  }
  const StartAnswer answer = std::move(std::get<PlayCommand>(*command).answer);
  const std::uint64_t parked = ms_since(parked_since);

  // The default input or the preferred device may have changed while the unit was parked, so the
  // choice is made again. An identifier missing on either side counts as a change.
  auto device = wanted_input_device(*host, device_id, false);
  const auto wanted_id = device ? device->id() : std::nullopt;
  if (!wanted_id || !built->parts.device_id || wanted_id->text() != *built->parts.device_id) {
    log::line("[coreaudio-prewarm] input device changed; rebuilding cold");
    // Assigning an error destroys the parked unit, so it is gone before the device is opened
    // again.
    built = std::unexpected(std::string());
    auto rebuilt = build_capture(*host, capacity, device_id, app);
    if (!rebuilt) {
      deliver(answer.result, std::unexpected(std::move(rebuilt.error())));
      // The start took the slot, so the pool is re-armed here; on the other paths `play` does it.
      ensure_warm();
      return;
    }
    // Passed on as not prewarmed, so the fresh unit isn't watched for silence, while the parked
    // time is still recorded.
    play(std::move(*rebuilt), answer.result, device_id, false, parked);
    return;
  }
  play(std::move(*built), answer.result, device_id, true, parked);
}

void MacosAudioCapture::Shared::play(BuiltCapture built, const ResultSender& result,
                                     const std::optional<std::string>& device_id, bool prewarm, std::uint64_t parked) {
  CaptureWiring& wiring = *built.wiring;
  core::CaptureMarkers& markers = *wiring.markers;
  markers.keydown_to_play_ms.store(ms_since_trigger_key_down());
  markers.prewarm.store(prewarm);
  if (prewarm) {
    // The markers of a parked unit date from its build, so this is the time from there to the
    // start.
    markers.play_offset_ms.store(ms_since(markers.created));
  }
  markers.parked_ms.store(parked);
  // The meter's window also dates from the build; after a long park the first buffer would close
  // it at once.
  wiring.reset_level();

  // Set before the start, because a callback may run before `start` returns and its buffer would
  // be ignored.
  wiring.active->store(true);
  if (auto started = built.parts.stream->start(); !started) {
    wiring.active->store(false);
    deliver(result, std::unexpected("[coreaudio] 启动输入流失败: " + started.error()));
    ensure_warm();
    return;
  }
  log::write("[coreaudio] capture started: {}Hz mono prewarm={} parked_ms={}", built.parts.sample_rate, prewarm,
             parked);

  // Shares `stop` with the wiring, which is how the session's holder ends the loop below.
  core::AudioSession session{wiring.stop, std::move(*built.frames), wiring.dropped_frames, wiring.markers,
                             built.parts.sample_rate};
  // An answer that cannot be delivered, or is dropped unread, leaves nobody holding the stop flag; the
  // frame receiver goes with it, so a closed frame channel stops the capture as the flag would.
  const bool delivered = result.try_send(CaptureStartResult(std::move(session))).has_value();
  const auto abandoned = [&wiring] { return wiring.chunk_tx.receiver_closed(); };

  if (delivered && prewarm) {
    heal_silent_unit(built, device_id);
  }
  // The flag and the closed channel are noticed within one `stop_poll`; only the end of all
  // captures cuts the wait short. An undelivered answer skips the loop.
  while (delivered && !wiring.stop->load() && !abandoned() && !in_flight.ended()) {
    (void)in_flight.wait_for_end(options.timings.stop_poll);
  }
  wiring.active->store(false);
  // Frees the callback's copy of the frame sender as well. After a failed heal the stream is
  // already null and this does nothing.
  built.parts.stream.reset();
  log::line("[coreaudio] capture stopped");
  // The wiring holds the frame channel's last sender: released before the pool re-arms (which opens
  // the device again), so the stream's end reaches the recognition at once, not after the re-arming.
  built.wiring.reset();
  ensure_warm();
}

// True when a signal, a stop or the end of the captures was seen; false means silence up to the
// deadline. The test after the loop catches what came during the last pause.
bool MacosAudioCapture::Shared::sleep_until_stop_or(Clock::time_point deadline, const CaptureWiring& wiring) const {
  const auto seen_or_stopped = [&] { return wiring.signal_seen->load() || wiring.stop->load() || in_flight.ended(); };
  while (Clock::now() < deadline) {
    if (seen_or_stopped()) {
      return true;
    }
    (void)in_flight.wait_for_end(options.timings.heal_poll);
  }
  return seen_or_stopped();
}

void MacosAudioCapture::Shared::heal_silent_unit(BuiltCapture& built, const std::optional<std::string>& device_id) {
  CaptureWiring& wiring = *built.wiring;
  if (sleep_until_stop_or(Clock::now() + options.timings.heal_window, wiring)) {
    return;
  }
  log::write("[coreaudio-heal] warm AudioUnit emitted exact zero for {}ms; rebuilding once",
             options.timings.heal_window.count());
  // The silent stream goes before the device is opened again. If the rebuild fails, the capture
  // stays without a stream and delivers no more frames until it is stopped.
  built.parts.stream.reset();
  wiring.active->store(false);
  // Uses the same wiring, so the session's receiver, flags and counters go on working with the new
  // stream.
  auto rebuilt = build_stream(*host, device_id, app, wiring);
  if (!rebuilt) {
    log::write("[coreaudio-heal] rebuild failed: {}", rebuilt.error());
    return;
  }
  // The session was already handed out with its rate: one second at 48000Hz read as 44100Hz would
  // count as about 1.09 seconds.
  if (rebuilt->sample_rate != built.parts.sample_rate) {
    log::write("[coreaudio-heal] rebuilt rate {}Hz differs from session {}Hz; rejecting", rebuilt->sample_rate,
               built.parts.sample_rate);
    return;
  }
  wiring.reset_level();
  wiring.active->store(true);
  if (auto started = rebuilt->stream->start(); !started) {
    wiring.active->store(false);
    log::write("[coreaudio-heal] rebuilt AudioUnit failed to start: {}", started.error());
    return;
  }
  wiring.markers->stream_rebuilt.store(true);
  // Kept only once it runs; until here `rebuilt` owns the stream and an early return releases it.
  built.parts.stream = std::move(rebuilt->stream);
}

bool prewarm_enabled_from(std::optional<std::string_view> value) {
  if (!value) {
    return true;
  }
  const std::string word = common::switch_word(*value);
  // Only these four words switch prewarming off; an unset variable or any other word leaves it on.
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

bool prewarm_enabled() {
  // Read once per process, at the first call; later changes to the variable have no effect.
  static const bool enabled = [] {
    const auto value = common::process_environment()("TALVORO_MIC_PREWARM");
    return prewarm_enabled_from(value ? std::optional<std::string_view>(*value) : std::nullopt);
  }();
  return enabled;
}

std::shared_ptr<MacosAudioCapture> MacosAudioCapture::with_app_handle(std::optional<framework::AppHandle> app,
                                                                      std::shared_ptr<audio_input::AudioHost> host,
                                                                      Options options) {
  auto shared = std::make_shared<Shared>();
  shared->app = std::move(app);
  shared->host = std::move(host);
  shared->options = options;
  return std::shared_ptr<MacosAudioCapture>(new MacosAudioCapture(std::move(shared)));
}

std::shared_ptr<MacosAudioCapture> MacosAudioCapture::with_app_handle(std::optional<framework::AppHandle> app) {
  return with_app_handle(std::move(app), audio_input::default_audio_host(), Options{prewarm_enabled(), {}});
}

// A parked unit belongs to the front: its thread ends once the slot's sender is gone.
MacosAudioCapture::~MacosAudioCapture() { shared_->close_pool(); }

// Returns without waiting for the unit. The settings are recorded even when prewarming is off or a
// build is under way.
void MacosAudioCapture::prewarm(std::size_t frame_capacity, std::optional<std::string> device_id) {
  auto guard = shared_->pool.lock();
  if (!guard) {
    return;
  }
  (*guard)->wanted = Wanted{frame_capacity, std::move(device_id)};
  shared_->ensure_warm_locked(**guard);
}

common::ChannelReceiver<CaptureStartResult> MacosAudioCapture::start_capture_async(
    std::size_t frame_capacity, std::optional<std::string> device_id) {
  // Room for one is enough, as a start is answered at most once, and the capture thread need not
  // find the caller waiting.
  auto answer = common::make_channel<CaptureStartResult>(1);
  std::optional<CapturesInFlight::Hold> hold = shared_->in_flight.hold();
  if (!hold) {
    return std::move(answer.receiver);  // ended: the sender goes here, so the channel ends empty
  }
  StartAnswer start{std::move(*hold), std::move(answer.sender)};
  // Without the lock the pool is passed over and the start runs cold.
  if (auto guard = shared_->pool.lock()) {
    WarmPool& pool_state = **guard;
    const Wanted wanted{frame_capacity, device_id};
    pool_state.wanted = wanted;
    if (pool_state.slot && slot_fits(*pool_state.slot, wanted)) {
      WarmSlot slot = std::move(*pool_state.slot);
      pool_state.slot.reset();
      // The slot now belongs to this start; the raised number outdates any build begun before it.
      ++pool_state.generation;
      guard = std::unexpected(std::string());  // unlocks before Play is sent
      auto sent = slot.commands.send(PlayCommand{std::move(start)});
      if (sent) {
        return std::move(answer.receiver);
      }
      start = std::move(std::get<PlayCommand>(sent.error()).answer);  // its thread has gone
    } else if (pool_state.slot) {
      // Raises the generation too, so all three branches outdate an earlier build.
      retire_slot(pool_state);
    } else {
      ++pool_state.generation;  // a prewarm thread still building discards its unit
    }
  }
  shared_->spawn_capture_thread(frame_capacity, std::move(device_id), ColdMode{std::move(start)});
  return std::move(answer.receiver);
}

void MacosAudioCapture::end_captures() {
  // The flag goes up first, so later starts are refused. Closing the pool then wakes a parked
  // thread, which waits on its queue and would not notice the flag.
  shared_->in_flight.end();
  shared_->close_pool();
}

bool MacosAudioCapture::captures_released_by(std::chrono::steady_clock::time_point deadline) {
  // Waits for starts and running captures but not for a parked thread, which holds no share.
  // Before end_captures a new start could take another share at any time.
  return shared_->in_flight.released_by(deadline);
}

}  // namespace talvoro::platform::macos
