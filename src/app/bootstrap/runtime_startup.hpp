#pragma once

// The last start-up step of the back end: the command queue, the recording-state flag, the read model
// and the runtime, whose loop is spawned on the runtime context. With or without a database.

#include "app/bootstrap/bootstrap.hpp"
#include "app/read_model/app_read_model.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "core/runtime_vocabulary/recording_state_flag.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app::bootstrap {

// What the pages and triggers hold of the running runtime.
struct RuntimeHandles {
  core::RuntimeCommandSender command_sender;
  std::shared_ptr<core::RecordingStateFlag> recording_state;
  SharedReadModel read_model;
};

RuntimeHandles start_runtime(const BootstrappedServices& services, common::AsyncRuntime& async_runtime,
                             framework::AppHandle app_handle);

}  // namespace talvoro::app::bootstrap
