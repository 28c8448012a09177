#pragma once

// A stand-in for the intent gate, for runtime tests: it answers the contract it is given.

#include <string>
#include <string_view>
#include <vector>

#include "core/local_intent_router/local_intent_router.hpp"

namespace talvoro::testing {

class FakeLocalIntentRouter final : public core::LocalIntentRouter {
 public:
  core::HelpMeDoIntentContract route(std::string_view instruction) const override;

  core::HelpMeDoIntentContract contract{};
  mutable std::vector<std::string> instructions;
};

}  // namespace talvoro::testing
