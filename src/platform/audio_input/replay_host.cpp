/*
 * Feeds a sound file or a generated signal through the audio input interfaces in real time.
 * make_replay_host checks the source once and fixes its rate, channels and sample format in a
 * ReplayDevice, which a ReplayHost offers as its single device. Building a stream opens the file
 * again, so streams share no read position. After start(), the stream's own thread fills a block,
 * hands it to the data callback and sleeps until the next deadline; destroying the stream ends and
 * joins that thread.
 */
#include "platform/audio_input/replay_host.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "common/log.hpp"
#include "platform/audio_input/generated_signal.hpp"
#include "platform/audio_input/portaudio_host.hpp"
#include "platform/audio_input/sndfile_calls.hpp"

namespace talvoro::platform::audio_input {

namespace {

namespace log = common::log;

// The host part of the device id; ReplayHost::device accepts an id only when its host equals this
// text.
constexpr std::string_view kReplayHostId = "replay";
constexpr std::string_view kGeneratedPrefix = "generated:";

struct FileSource {
  std::filesystem::path path;
};
struct GeneratedSource {
  GeneratedSignalKind kind;
};
using ReplaySource = std::variant<FileSource, GeneratedSource>;

// Only opened files exist, so the library is loaded whenever one is closed.
struct SndFileCloser {
  // The unchecked -> on the loader's result relies on that: a non-null handle can only come from a
  // successful sndfile_calls().
  void operator()(SNDFILE* file) const { sndfile_calls()->close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

// Opens the file and returns the handle together with its format. It serves twice:
// make_replay_host calls it to learn the format and drops the handle, and ReplayDevice::build
// calls it for the handle a stream reads from.
std::expected<std::pair<SndFile, SF_INFO>, std::string> open_sound_file(const std::filesystem::path& path) {
  const auto& sndfile = sndfile_calls();
  if (!sndfile) {
    return std::unexpected(sndfile.error());
  }
  // libsndfile expects the format field to be zero when it opens an ordinary file for reading, so
  // the struct is cleared first.
  SF_INFO info{};
  SndFile file(sndfile->open(path.c_str(), SFM_READ, &info));
  if (!file) {
    // A failed open leaves no handle to ask, and sf_strerror takes null to mean the most recent
    // failure without one.
    return std::unexpected(std::string(sndfile->error_text(nullptr)));
  }
  // make_replay_host narrows the channel count to 16 bits, so 65536 channels would become 0 there.
  // A rate of 0 would make play() divide by zero when it works out the block duration.
  if (info.channels <= 0 || info.channels > 0xFFFF || info.samplerate <= 0) {
    return std::unexpected(std::string("no audio channels or sample rate"));
  }
  return std::pair{std::move(file), info};
}

// Reads the source block by block in real time on its own thread and hands each block to the
// callback; past the end of a file the blocks are silent.
template <typename Sample>
class ReplayStream final : public InputStream {
 public:
  ReplayStream(ReplaySource source, StreamConfig config, SndFile file, DataCallback<Sample> data)
      : source_(std::move(source)), config_(std::move(config)), file_(std::move(file)), data_(std::move(data)) {}

  // Blocks until a callback in progress has returned, after which the callback is not called
  // again. The stream must therefore not be destroyed from inside its own data callback, because
  // the thread would have to join itself.
  ~ReplayStream() override {
    {
      // The flag is set under the mutex so that the change cannot fall between the player's check
      // of stopping_ and its going to sleep, which would lose the wake-up until the deadline.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  std::expected<void, std::string> start() override {
    // A second start() is a successful no-op; assigning to a std::thread that is still joinable
    // would terminate the program.
    if (thread_.joinable()) {
      return {};
    }
    try {
      thread_ = std::thread([this] { play(); });
    } catch (const std::system_error& error) {
      return std::unexpected(std::string(error.what()));
    }
    return {};
  }

 private:
  // The thread's body. The first block goes out at once, and stopping_ is looked at only after a
  // block has been delivered, so a started stream delivers at least one.
  void play() {
    // 48000 Hz gives 480 frames and 44100 Hz gives 441. Rates below 100 Hz would divide to 0, so
    // at least one frame is kept.
    const std::size_t frames_per_block = std::max<std::uint32_t>(1, config_.sample_rate / 100);  // 10 ms
    // Computed from the whole frames in the block, not taken as 10 ms, so the pace matches the
    // rate: at 11025 Hz a block has 110 frames and lasts about 9.98 ms.
    const auto block_duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames_per_block) / config_.sample_rate));
    std::vector<Sample> block(frames_per_block * config_.channels);
    std::vector<float> generated;
    std::optional<SignalGenerator> generator;
    if (const auto* source = std::get_if<GeneratedSource>(&source_)) {
      generator.emplace(source->kind, config_.sample_rate);
      generated.resize(frames_per_block);
    }
    auto deadline = std::chrono::steady_clock::now();
    while (true) {
      // Clearing the whole block first lets a short read leave its tail silent, and covers the
      // blocks after the file has been closed.
      std::fill(block.begin(), block.end(), silence());
      if (generator) {
        generator->fill(generated);
        // One generated value per frame fills the block exactly because make_replay_host gives
        // generated sources a single channel.
        for (std::size_t i = 0; i < frames_per_block; ++i) {
          block[i] = from_float(generated[i]);
        }
      } else if (file_) {
        read_block(block, frames_per_block);
      }
      // Called without holding mutex_, so a slow callback does not block the destructor from
      // setting stopping_.
      data_(std::span<const Sample>(block));
      // Deadlines advance from the previous deadline, not from now, so callback time adds no
      // drift. After a callback of 25 ms the following blocks go out without a pause until the
      // schedule is caught up.
      deadline += block_duration;
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, deadline, [this] { return stopping_; })) {
        return;
      }
    }
  }

  // Reads up to `frames` frames, each holding one sample per channel, with libsndfile converting
  // from the file's encoding to Sample. A short count means the end or a read error; both close
  // the file.
  void read_block(std::vector<Sample>& block, std::size_t frames) {
    sf_count_t got = 0;
    if constexpr (std::is_same_v<Sample, std::int16_t>) {
      got = sndfile_calls()->read_short_frames(file_.get(), block.data(), static_cast<sf_count_t>(frames));
    } else {
      got = sndfile_calls()->read_float_frames(file_.get(), block.data(), static_cast<sf_count_t>(frames));
    }
    if (got < static_cast<sf_count_t>(frames)) {
      file_.reset();  // the rest is silence
    }
  }

  // Unsigned samples have their zero level at mid-scale, so 0 would be full negative deflection
  // there.
  static Sample silence() {
    if constexpr (std::is_same_v<Sample, std::uint16_t>) {
      return 32768;
    } else {
      return 0;
    }
  }
  // Maps -1..1 to the sample range and clamps what lies outside, since converting an out-of-range
  // float to an integer is undefined. For 16-bit signed, 0.5 becomes 16383 and 1.5 becomes 32767.
  static Sample from_float(float x) {
    if constexpr (std::is_same_v<Sample, float>) {
      return x;
    } else if constexpr (std::is_same_v<Sample, std::int16_t>) {
      return static_cast<std::int16_t>(std::clamp(x * 32767.0f, -32768.0f, 32767.0f));
    } else {
      return static_cast<std::uint16_t>(std::clamp((x + 1.0f) * 32768.0f, 0.0f, 65535.0f));
    }
  }

  ReplaySource source_;
  StreamConfig config_;
  SndFile file_;
  DataCallback<Sample> data_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

class ReplayDevice final : public InputDevice {
 public:
  ReplayDevice(ReplaySource source, std::string name, StreamConfig config)
      : source_(std::move(source)), name_(std::move(name)), config_(std::move(config)) {}

  std::optional<DeviceId> id() const override { return DeviceId{std::string(kReplayHostId), name_}; }
  std::expected<DeviceDescription, std::string> details() const override {
    return DeviceDescription{"Replay: " + name_};
  }
  bool supports_input() const override { return true; }
  std::expected<StreamConfig, std::string> default_input_config() const override { return config_; }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_f32(const StreamConfig& config,
                                                                                  DataCallback<float> data,
                                                                                  ErrorCallback) override {
    return build<float>(config, std::move(data));
  }
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_i16(const StreamConfig& config,
                                                                                  DataCallback<std::int16_t> data,
                                                                                  ErrorCallback) override {
    return build<std::int16_t>(config, std::move(data));
  }
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_u16(
      const StreamConfig&, DataCallback<std::uint16_t>, ErrorCallback) override {
    return std::unexpected(std::string("the replay device has no unsigned 16-bit samples"));
  }

 private:
  template <typename Sample>
  std::expected<std::unique_ptr<InputStream>, std::string> build(const StreamConfig& config, DataCallback<Sample> data) {
    // No resampling or channel mixing takes place, so both must match. The sample format is not
    // compared: a 16-bit file can also be built as a float stream.
    if (config.sample_rate != config_.sample_rate || config.channels != config_.channels) {
      return std::unexpected(std::string("the replay device plays only its own configuration"));
    }
    // Stays null for a generated source, which makes play() use the generator.
    SndFile file;
    if (const auto* source = std::get_if<FileSource>(&source_)) {
      auto opened = open_sound_file(source->path);
      if (!opened) {
        return std::unexpected(opened.error());
      }
      file = std::move(opened->first);
    }
    return std::make_unique<ReplayStream<Sample>>(source_, config_, std::move(file), std::move(data));
  }

  ReplaySource source_;
  std::string name_;
  StreamConfig config_;
};

class ReplayHost final : public AudioHost {
 public:
  // A null device is allowed and makes a host without devices; the lookups below check for it.
  explicit ReplayHost(std::shared_ptr<InputDevice> device) : device_(std::move(device)) {}

  std::string id() const override { return std::string(kReplayHostId); }
  std::shared_ptr<InputDevice> default_input_device() override { return device_; }
  std::shared_ptr<InputDevice> device(const DeviceId& id) override {
    const bool ours = device_ && device_->id() && id.host == kReplayHostId && id.device == device_->id()->device;
    return ours ? device_ : nullptr;
  }
  std::vector<std::shared_ptr<InputDevice>> devices() override {
    return device_ ? std::vector<std::shared_ptr<InputDevice>>{device_} : std::vector<std::shared_ptr<InputDevice>>{};
  }

 private:
  std::shared_ptr<InputDevice> device_;
};

}  // namespace

std::expected<std::shared_ptr<AudioHost>, std::string> make_replay_host(std::string_view source) {
  // "generated:tone" leaves "tone" and names the device "generated-tone". The match is exact, and
  // text without the prefix is taken as a file path.
  if (source.starts_with(kGeneratedPrefix)) {
    const std::string_view kind = source.substr(kGeneratedPrefix.size());
    if (kind != "speech" && kind != "tone") {
      return std::unexpected("unknown generated signal: " + std::string(kind));
    }
    const StreamConfig config{kGeneratedSignalRate, 1, SampleFormat::F32, "F32"};
    return std::make_shared<ReplayHost>(std::make_shared<ReplayDevice>(
        GeneratedSource{kind == "tone" ? GeneratedSignalKind::Tone : GeneratedSignalKind::SpeechLike},
        "generated-" + std::string(kind), config));
  }
  const std::filesystem::path path(source);
  auto opened = open_sound_file(path);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  const SF_INFO& info = opened->second;
  // The mask drops the container type, leaving the encoding. 16-bit PCM is offered as I16; any
  // other encoding, such as 24-bit PCM, is offered as F32.
  const bool pcm16 = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
  const StreamConfig config{static_cast<std::uint32_t>(info.samplerate), static_cast<std::uint16_t>(info.channels),
                            pcm16 ? SampleFormat::I16 : SampleFormat::F32, pcm16 ? "I16" : "F32"};
  // The device keeps the full path for opening, but its name and id use just the file name, so
  // equal file names in two folders give the same id.
  return std::make_shared<ReplayHost>(
      std::make_shared<ReplayDevice>(FileSource{path}, path.filename().string(), config));
}

std::shared_ptr<AudioHost> default_audio_host(const common::EnvLookup& env) {
  const auto source = common::non_blank_env(env, kReplayInputVariable);
  if (!source) {
    return make_portaudio_host();
  }
  auto host = make_replay_host(*source);
  if (!host) {
    log::write("[coreaudio] replay input unavailable: {}", host.error());
    return std::make_shared<ReplayHost>(nullptr);
  }
  return *host;
}

}  // namespace talvoro::platform::audio_input
