#pragma once

#include <string>
#include <string_view>

namespace talvoro::core {

// The instant, local clean-up of a short dictation; also the fallback text when the rewrite fails.
class RuleEngine {
 public:
  virtual ~RuleEngine() = default;

  // The cleaned text, possibly empty; never fails.
  virtual std::string clean_short_press(std::string_view text) const = 0;
};

}  // namespace talvoro::core
