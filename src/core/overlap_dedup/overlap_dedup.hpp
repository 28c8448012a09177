#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvoro::core {

// Fits a text to what is around the caret just before it is pasted. Pure text functions; none fails.
class OverlapDedup {
 public:
  virtual ~OverlapDedup() = default;

  // The text without a beginning that repeats the end of the text before the caret.
  virtual std::string trim_overlap(std::string_view before_caret, std::string_view text) const = 0;

  // The text without an ending that repeats the start of the text after the caret.
  virtual std::string trim_tail_overlap(std::string_view text, std::string_view after_caret) const = 0;

  // The text with its boundaries fitted to its neighbours.
  virtual std::string polish_context_boundaries(std::optional<std::string_view> before_caret, std::string_view text,
                                                std::optional<std::string_view> after_caret) const = 0;

  // The text with its final punctuation adjusted; `insert_fragment` says that text follows the caret.
  virtual std::string polish_terminal_punctuation_for_injection(std::string_view text, bool insert_fragment) const = 0;
};

}  // namespace talvoro::core
