#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/domain_models/focus_snapshot.hpp"

namespace talvoro::core {

struct InjectRequest {
  std::string trace_id{};  // not read by the injector; the help-me-do insert leaves it empty
  std::string text{};
  FocusSnapshot target{};

  bool operator==(const InjectRequest&) const = default;
};

// Pasted characters, or nothing pasted. Why nothing was pasted (focus mismatch "ERR_INJ_001", clipboard
// write "ERR_INJ_002", paste "ERR_INJ_003") is only logged.
struct InjectOutcome {
  std::optional<std::uint64_t> injected_chars{};

  bool injected() const { return injected_chars.has_value(); }
  bool operator==(const InjectOutcome&) const = default;
};

// Pastes a text through the clipboard into the target application. Blocks its thread while it pastes.
class Injector {
 public:
  virtual ~Injector() = default;

  // Checks the focus (`focus_matches`), saves every item of the clipboard itself, pastes, and restores
  // them unless something else was put on the clipboard meanwhile.
  virtual InjectOutcome inject(const InjectRequest& request, const FocusSnapshot& current) = 0;
};

}  // namespace talvoro::core
