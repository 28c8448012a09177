#include "core/auto_dict_analyze_client/analyze_response.hpp"

#include <algorithm>
#include <string_view>

#include "common/utf8.hpp"

namespace talvoro::core::auto_dict_analyze_client {
namespace {

constexpr std::size_t kMinTermChars = 2;
constexpr std::size_t kMaxTermChars = 32;

bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

template <typename Predicate>
bool every_character(std::string_view text, Predicate predicate) {
  const common::utf8::CodePoints characters(text);
  return std::all_of(characters.begin(), characters.end(), predicate);
}

std::expected<std::string, std::string> reject(std::string_view reason) {
  return std::unexpected(std::string(reason));
}

}  // namespace

std::expected<std::string, std::string> validate_term_locally(const AnalyzeResponse& response,
                                                              float min_confidence) {
  if (!response.learn) {
    return reject("model_learn_false");
  }
  if (response.confidence < min_confidence) {
    return reject("confidence_too_low");
  }
  const std::string_view term = response.term ? common::utf8::trim(*response.term) : std::string_view();
  if (term.empty()) {
    return reject("term_empty");
  }
  const std::size_t chars = common::utf8::char_count(term);
  if (chars < kMinTermChars || chars > kMaxTermChars) {
    return reject("term_length_out_of_range");
  }
  if (every_character(term, [](char32_t c) { return is_ascii_punctuation(c) || common::utf8::is_white_space(c); })) {
    return reject("term_pure_punct");
  }
  if (every_character(term, [](char32_t c) { return c >= U'0' && c <= U'9'; })) {
    return reject("term_pure_digits");
  }
  if (term.find("://") != std::string_view::npos || term.starts_with("www.")) {
    return reject("term_url_like");
  }
  if (term.find("()") != std::string_view::npos || term.find("{}") != std::string_view::npos ||
      term.find(";\n") != std::string_view::npos) {
    return reject("term_code_like");
  }
  return std::string(term);
}

}  // namespace talvoro::core::auto_dict_analyze_client
