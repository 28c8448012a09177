#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/channel.hpp"

namespace talvoro::core {

// Timing marks and conditioning statistics of one capture, shared by the capture, the preprocessor and
// the streaming recognition. Defined with the capture; the runtime only carries it along.
struct CaptureMarkers;

// Mono 32-bit float samples at the device rate, one frame per device callback.
using AudioFrame = std::vector<float>;
using AudioFrameReceiver = common::ChannelReceiver<AudioFrame>;

// A started capture. The frame stream ends once the capture has stopped.
struct AudioSession {
  std::shared_ptr<std::atomic<bool>> stop;  // set to true to ask the capture thread to stop
  AudioFrameReceiver frames;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_frames;  // frames that found the queue full
  std::shared_ptr<CaptureMarkers> markers;
  std::uint32_t sample_rate = 0;  // of the device, in Hz
};

}  // namespace talvoro::core
