#pragma once

// Test signals: tones as samples or 16-bit little-endian bytes, and the likeness
// of two signals.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace talvoro::testing {

std::vector<float> sine_wave(double frequency, float amplitude, std::uint32_t sample_rate, std::size_t samples);
// A tone sweeping linearly from `from_hz` to `to_hz`: unlike a steady tone, it lines up with a copy of
// itself at one lag only.
std::vector<float> sweep(double from_hz, double to_hz, float amplitude, std::uint32_t sample_rate,
                         std::size_t samples);

std::vector<std::int16_t> to_i16(std::span<const float> samples);
std::vector<std::uint8_t> to_i16le_bytes(std::span<const std::int16_t> samples);
std::vector<std::int16_t> from_i16le_bytes(std::span<const std::uint8_t> bytes);

// Pearson correlation of the common length of a and b, with b shifted by `lag` samples (b[i + lag]).
double correlation(std::span<const std::int16_t> a, std::span<const std::int16_t> b, std::ptrdiff_t lag = 0);

// Writes a 16-bit PCM WAV file.
void write_wav(const std::filesystem::path& path, std::span<const float> interleaved, std::uint32_t sample_rate,
               int channels);

// Speech of `words` spoken by espeak-ng into a WAV file; false when it could not be made.
bool write_spoken_wav(const std::filesystem::path& path, const std::string& words);

}  // namespace talvoro::testing
