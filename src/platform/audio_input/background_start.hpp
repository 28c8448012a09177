#pragma once

// A library start that can block for ever, run on a thread of its own so that its callers can give
// up on it. Starting a sound system opens the sound server's machine-wide database; when a process
// on the machine was ended inside that, its lock stays held and every later start waits on it.

#include <chrono>
#include <functional>
#include <memory>

namespace talvoro::platform::audio_input {

enum class StartState { Running, Succeeded, Failed };

class BackgroundStart {
 public:
  // `start` runs at once on its own thread and answers whether it succeeded; `stop` undoes a
  // successful start when this object goes, or when the start ends after it went.
  BackgroundStart(std::function<bool()> start, std::function<void()> stop, std::chrono::milliseconds limit);
  ~BackgroundStart();
  BackgroundStart(const BackgroundStart&) = delete;
  BackgroundStart& operator=(const BackgroundStart&) = delete;

  // Waits while the start runs, until `limit` after it began; then answers at once. A start still
  // running then is `Running`, and its result is used when it comes.
  StartState state() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace talvoro::platform::audio_input
