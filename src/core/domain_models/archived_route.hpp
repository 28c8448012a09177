#pragma once

#include "core/domain_models/routing.hpp"

namespace talvoro::core {

// Where a finished task was routed: the part of the routing decision that its history row and timing
// trace keep. A task without a route stores neither word.
struct ArchivedRoute {
  Domain domain = Domain::General;
  Scene scene = Scene::PlainInput;

  bool operator==(const ArchivedRoute&) const = default;
};

}  // namespace talvoro::core
