/*
 * Generates float signals, converts them to 16-bit samples and bytes and back, compares two
 * signals, and writes WAV files. The functions share no state, so a test chains them as it needs:
 * a tone goes through `to_i16` and `to_i16le_bytes`, and what comes back goes through
 * `from_i16le_bytes` into `correlation`.
 */
#include "support/test_audio.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <sndfile.h>

#include "support/child_process.hpp"

namespace talvoro::testing {

std::vector<float> sine_wave(double frequency, float amplitude, std::uint32_t sample_rate, std::size_t samples) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) /
                                                     static_cast<double>(sample_rate)));
  }
  return out;
}

std::vector<float> sweep(double from_hz, double to_hz, float amplitude, std::uint32_t sample_rate,
                         std::size_t samples) {
  std::vector<float> out(samples);
  const double duration = static_cast<double>(samples) / sample_rate;
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    // The phase is the integral of the rising frequency, hence the division by 2. From 100 to 300
    // Hz over one second, the tone makes 100 + 200 / 2 = 200 cycles.
    const double phase = 2.0 * std::numbers::pi * (from_hz * t + (to_hz - from_hz) * t * t / (2.0 * duration));
    out[i] = amplitude * static_cast<float>(std::sin(phase));
  }
  return out;
}

std::vector<std::int16_t> to_i16(std::span<const float> samples) {
  std::vector<std::int16_t> out;
  out.reserve(samples.size());
  for (float x : samples) {
    // Clamping comes before the cast, because converting a float outside the 16-bit range is
    // undefined. 1.5 becomes 32767, and 0.5 becomes 16383, as the cast drops the fraction.
    out.push_back(static_cast<std::int16_t>(std::clamp(x * 32767.0f, -32768.0f, 32767.0f)));
  }
  return out;
}

std::vector<std::uint8_t> to_i16le_bytes(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * 2);
  for (std::int16_t sample : samples) {
    // Going through unsigned keeps the sign out of the shift: -2 is 0xFFFE and gives the bytes FE,
    // FF.
    const auto bits = static_cast<std::uint16_t>(sample);
    out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return out;
}

std::vector<std::int16_t> from_i16le_bytes(std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> out;
  out.reserve(bytes.size() / 2);
  // An odd last byte is half a sample and is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  return out;
}

double correlation(std::span<const std::int16_t> a, std::span<const std::int16_t> b, std::ptrdiff_t lag) {
  double sum_a = 0, sum_b = 0, sum_ab = 0, sum_aa = 0, sum_bb = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Signed, since a negative lag points before the start of `b`. With lag 3, a[0] is paired with
    // b[3]; samples without a partner are skipped.
    const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + lag;
    if (j < 0 || j >= static_cast<std::ptrdiff_t>(b.size())) {
      continue;
    }
    const double x = a[i];
    const double y = b[static_cast<std::size_t>(j)];
    sum_a += x;
    sum_b += y;
    sum_ab += x * y;
    sum_aa += x * x;
    sum_bb += y * y;
    ++n;
  }
  if (n == 0) {
    return 0.0;
  }
  const double count = static_cast<double>(n);
  // Neither this nor `spread` is divided by the count, as that factor cancels in the quotient.
  const double covariance = sum_ab - sum_a * sum_b / count;
  const double spread = std::sqrt((sum_aa - sum_a * sum_a / count) * (sum_bb - sum_b * sum_b / count));
  // A constant signal has no spread, so it gives 0 instead of a division by zero.
  return spread > 0 ? covariance / spread : 0.0;
}

void write_wav(const std::filesystem::path& path, std::span<const float> interleaved, std::uint32_t sample_rate,
               int channels) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sample_rate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    throw std::runtime_error("cannot write " + path.string());
  }
  // The count is in frames, not values: 200 values in 2 channels are 100 frames.
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels)));
  sf_close(file);
}

bool write_spoken_wav(const std::filesystem::path& path, const std::string& words) {
  const ProcessOutcome spoken =
      run_program("/usr/bin/espeak-ng", {}, std::nullopt, std::nullopt, {"-w", path.string(), words});
  return spoken.exit_code == 0 && std::filesystem::exists(path);
}

}  // namespace talvoro::testing
