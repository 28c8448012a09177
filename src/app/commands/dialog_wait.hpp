#pragma once

// Asking the dialog plugin and waiting for the user's answer, on the blocking pool. The plugin is held
// only while asking, so that an application torn down meanwhile ends the wait instead of keeping it.

#include <memory>

#include "framework/plugins/dialogs.hpp"

namespace talvoro::app::commands {

// Throws when the plugin is gone.
framework::DialogAnswer ask_and_wait(const std::weak_ptr<framework::Dialogs>& plugin,
                                     framework::DialogRequest request);

}  // namespace talvoro::app::commands
