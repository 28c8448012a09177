#pragma once

// A service bundle for hosts that fill in only the fields their case reads; every other handle is
// null, as in a start-up that did not create it.

#include "app/read_model/app_services.hpp"

namespace talvoro::testing {

app::AppServices bare_app_services(core::RuntimeCommandSender runtime_tx);

}  // namespace talvoro::testing
