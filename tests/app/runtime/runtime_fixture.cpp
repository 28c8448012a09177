#include "runtime_fixture.hpp"

namespace talvoro::testing {

RuntimeFixture::RuntimeFixture(std::shared_ptr<core::TelemetryStore> telemetry_database)
    : telemetry(std::make_shared<core::TelemetryService>(telemetry_dir.path(), std::move(telemetry_database), clock)) {
  owned_ = std::make_unique<app::AppRuntime>(
      app::RuntimeEnvironment{async_runtime, clock, timers}, std::move(queue.receiver), queue.sender, telemetry, app,
      read_model,
      preferences, help_me_do, result_center, ducking, recording_state, audio_capture);
  owned_->set_waiting_insert_manager(waiting_insert);
  owned_->set_post_insert_actions(post_insert);
  owned_->set_focus_provider(focus);
  owned_->set_context_router(router);
  runtime = owned_.get();
}

common::JoinHandle<void> RuntimeFixture::run(boost::asio::awaitable<void> entry_point) {
  return async_runtime.spawn(std::move(entry_point));
}

bool RuntimeFixture::finished(const common::JoinHandle<void>& entry_point) {
  return entry_point.wait_for(std::chrono::seconds(10));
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
