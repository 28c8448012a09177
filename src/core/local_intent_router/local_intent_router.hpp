#pragma once

#include <string_view>

#include "core/local_intent_router/intent_contract.hpp"

namespace talvoro::core {

// Classifies a spoken help-me-do instruction on the device, before anything goes to the network.
// Stateless; never fails.
class LocalIntentRouter {
 public:
  virtual ~LocalIntentRouter() = default;

  virtual HelpMeDoIntentContract route(std::string_view trace_id, std::string_view task_id,
                                       std::string_view recognised_text, std::string_view instruction) const = 0;
};

}  // namespace talvoro::core
