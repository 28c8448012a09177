/*
 * Forwards each method of the interface to the free function of the same name, adding no logic or
 * state, so a change in behaviour belongs in those functions.
 */
#include "core/overlap_dedup/caret_overlap_dedup.hpp"

#include "core/overlap_dedup/overlap_text.hpp"

namespace talvoro::core {

std::string CaretOverlapDedup::trim_overlap(std::string_view before_caret, std::string_view text) const {
  // The namespace must stay in front of the name: unqualified, it would find this method and call
  // itself without end.
  return overlap_dedup::trim_overlap(before_caret, text);
}

std::string CaretOverlapDedup::trim_tail_overlap(std::string_view text, std::string_view after_caret) const {
  return overlap_dedup::trim_tail_overlap(text, after_caret);
}

std::string CaretOverlapDedup::polish_context_boundaries(std::optional<std::string_view> before_caret,
                                                         std::string_view text,
                                                         std::optional<std::string_view> after_caret) const {
  return overlap_dedup::polish_context_boundaries(before_caret, text, after_caret);
}

// `insert_fragment` arrives in the free function as `has_following_text`.
std::string CaretOverlapDedup::polish_terminal_punctuation_for_injection(std::string_view text,
                                                                         bool insert_fragment) const {
  return overlap_dedup::polish_terminal_punctuation_for_injection(text, insert_fragment);
}

}  // namespace talvoro::core
