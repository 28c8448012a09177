/*
 * Fills in a capture's timing marks and raw peak without a lock, whichever thread gets there
 * first. Zero means "not set yet", so a mark is swapped in only over a zero and a later one finds
 * the field taken. The relaxed operations keep each field whole but order nothing between fields.
 */
#include "core/audio_capture/capture_markers.hpp"

#include <algorithm>

namespace talvoro::core {

void CaptureMarkers::mark_once(std::atomic<std::uint64_t>& field, Instant now) const {
  if (field.load(std::memory_order_relaxed) != 0) {
    return;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - created).count();
  const auto since_created = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
  const std::uint64_t offset = play_offset_ms.load(std::memory_order_relaxed);
  // With an offset of 300, a mark at 450 ms stores 150 and one at 250 ms stores 1, because a
  // stored 0 would still read as unset. The comparison keeps the unsigned subtraction from
  // wrapping.
  const std::uint64_t value = std::max<std::uint64_t>(1, since_created > offset ? since_created - offset : 0);
  set_once(field, value);
}

void CaptureMarkers::set_once(std::atomic<std::uint64_t>& field, std::uint64_t value) {
  std::uint64_t expected = 0;
  field.compare_exchange_strong(expected, value, std::memory_order_relaxed);
}

void CaptureMarkers::raise_capture_peak(std::uint64_t value) {
  std::uint64_t current = capture_peak_e6.load(std::memory_order_relaxed);
  // A failed exchange reloads `current`, so the loop ends once another thread has stored a peak at
  // least as large.
  while (value > current && !capture_peak_e6.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
  }
}

const char* capture_format_word(CaptureFormat format) {
  switch (format) {
    case CaptureFormat::F32:
      return "f32";
    case CaptureFormat::I16:
      return "i16";
    case CaptureFormat::U16:
      return "u16";
    case CaptureFormat::Unsupported:
      break;
  }
  return "unknown";
}

}  // namespace talvoro::core
