#include "runtime_fixture.hpp"

namespace talvoro::testing {

RuntimeFixture::RuntimeFixture(std::shared_ptr<core::TelemetryStore> telemetry_database)
    : telemetry(std::make_shared<core::TelemetryService>(telemetry_dir.path(), std::move(telemetry_database), clock)) {
  owned_ = std::make_unique<app::AppRuntime>(
      app::RuntimeEnvironment{async_runtime, clock, timers}, std::move(queue.receiver), queue.sender, telemetry, app,
      read_model,
      preferences, help_me_do, result_center, ducking, recording_state, audio_capture);
  runtime = owned_.get();
}

RuntimeFixture::~RuntimeFixture() { stop_loop(); }

void RuntimeFixture::start_loop() { loop_ = async_runtime.spawn(app::AppRuntime::run_loop(std::move(owned_))); }

bool RuntimeFixture::stop_loop() {
  if (!loop_) {
    return true;
  }
  loop_->abort();
  return loop_->wait_for(std::chrono::seconds(10));
}

bool RuntimeFixture::logged(const std::string& line) const {
  return eventually([&] { return log.contains(line); });
}

}  // namespace talvoro::testing
