#pragma once

#include <optional>
#include <string>

#include "core/domain_models/result_card_long_organize.hpp"

namespace talvoro::core {

// A rewrite as the runtime consumes it.
struct LlmOrganizeResponse {
  std::string text{};            // never empty (white space only does pass)
  std::string prompt_version{};  // "unknown" when the service sent none
  std::string provider{};        // "unknown" when the service sent none
  std::optional<std::string> fallback_kind{};
  std::optional<std::string> error_code{};
  std::optional<std::string> output_kind{};  // "card" only together with a valid card
  std::optional<ResultCardLongOrganize> result_card{};

  bool operator==(const LlmOrganizeResponse&) const = default;
};

}  // namespace talvoro::core
