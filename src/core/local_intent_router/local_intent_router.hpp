#pragma once

#include <string_view>

#include "core/local_intent_router/intent_contract.hpp"

namespace talvoro::core {

// Classifies a spoken help-me-do instruction on the device, before anything goes to the network, by
// fixed keyword rules tried in order. Stateless: the answer depends on the instruction text alone, so
// one value can be shared by any number of threads. Virtual only so that runtime tests can script it.
class LocalIntentRouter {
 public:
  virtual ~LocalIntentRouter() = default;

  // White space at both ends of the instruction is ignored. Never fails.
  virtual HelpMeDoIntentContract route(std::string_view instruction) const;
};

}  // namespace talvoro::core
