#pragma once

// The start-up step that hands the page commands their services: the bundle built from the same shared
// objects the runtime and the triggers hold, registered as the framework's managed state "services".

#include "app/bootstrap/bootstrap.hpp"
#include "app/bootstrap/runtime_startup.hpp"
#include "app/bootstrap/trigger_startup.hpp"
#include "app/read_model/app_services.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app::bootstrap {

// `history_writes` is the lane the runtime writes history rows on (the asynchronous runtime's serial lane).
AppServices make_app_services(const framework::AppHandle& app, const BootstrappedServices& services,
                              const RuntimeHandles& runtime, const TriggerHandles& triggers,
                              boost::asio::any_io_executor history_writes);

// Registers the bundle once; a later call changes nothing.
void register_app_services(const framework::AppHandle& app, AppServices bundle);

}  // namespace talvoro::app::bootstrap
