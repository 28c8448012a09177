#pragma once

#include "core/domain_models/focus_snapshot.hpp"
#include "core/router/route_decision.hpp"

namespace talvoro::core {

// Decides from the target application which kind of text it receives. Built once at start-up from the
// process map and the browser title rules, then owned by the runtime.
class ContextRouter {
 public:
  virtual ~ContextRouter() = default;

  // Depends only on the snapshot; never fails. Without a current task the runtime routes
  // `FocusSnapshot::default_snapshot()`.
  virtual RouteDecision route(const FocusSnapshot& focus) const = 0;
};

}  // namespace talvoro::core
