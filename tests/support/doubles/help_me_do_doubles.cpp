/*
 * Records each instruction, then answers the same preset contract whatever it says.
 */
#include "support/doubles/help_me_do_doubles.hpp"

namespace talvoro::testing {

core::HelpMeDoIntentContract FakeLocalIntentRouter::route(std::string_view instruction) const {
  instructions.emplace_back(instruction);
  return contract;
}

}  // namespace talvoro::testing
