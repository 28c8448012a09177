#pragma once

// A change of the running mouse trigger's cells from a command. The trigger lock is held only for the
// change; a poisoned lock leaves the trigger as it was, without a message.

#include "app/read_model/app_services.hpp"

namespace talvoro::app::commands {

template <typename Change>
void change_mouse_trigger(const AppServices& services, Change change) {
  if (!services.mouse_trigger) {
    return;
  }
  if (auto trigger = services.mouse_trigger->lock()) {
    change(**trigger);
  }
}

}  // namespace talvoro::app::commands
