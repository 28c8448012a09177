#pragma once

#include <string>
#include <string_view>

#include "core/rule_engine/rule_engine.hpp"

namespace talvoro::core {

// Trims stray separators at the edges, collapses doubled marks, turns "..." into "…" and fixes the
// letter case of a few technical terms. Stateless; one value serves every caller.
class ShortPressRuleEngine final : public RuleEngine {
 public:
  // Logs "[rule_engine] input_len={}" and "[rule_engine] output_len={}" in characters.
  std::string clean_short_press(std::string_view text) const override;
};

}  // namespace talvoro::core
