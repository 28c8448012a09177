/*
 * Gives the free overlap functions an object form, so that code holding an `OverlapDedup` can call
 * them. The class has no data members: results depend on the arguments alone, and each one is a
 * new string.
 */
#pragma once

#include "core/overlap_dedup/overlap_dedup.hpp"

namespace talvoro::core {

// The inject step's view of the overlap functions in overlap_text.hpp.
class CaretOverlapDedup final : public OverlapDedup {
 public:
  std::string trim_overlap(std::string_view before_caret, std::string_view text) const override;
  std::string trim_tail_overlap(std::string_view text, std::string_view after_caret) const override;
  std::string polish_context_boundaries(std::optional<std::string_view> before_caret, std::string_view text,
                                        std::optional<std::string_view> after_caret) const override;
  std::string polish_terminal_punctuation_for_injection(std::string_view text, bool insert_fragment) const override;
};

}  // namespace talvoro::core
