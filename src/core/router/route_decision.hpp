#pragma once

#include <optional>

#include "core/domain_models/rewrite_style.hpp"
#include "core/domain_models/routing.hpp"

namespace talvoro::core {

// Which kind of text the target application receives, as the router decides it from the focus.
struct RouteDecision {
  float confidence = 0.0F;
  std::optional<StyleId> style{};  // the router never sets one
  Domain domain = Domain::General;
  Scene scene = Scene::PlainInput;

  bool operator==(const RouteDecision&) const = default;
};

}  // namespace talvoro::core
