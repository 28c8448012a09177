/*
 * Pins down the local rules that a proposed term must pass before it can be learned. Each case
 * gives one proposal and expects either the trimmed term or the name of the rule it breaks.
 */
#include "core/auto_dict_analyze_client/analyze_response.hpp"

#include <string>

#include <gtest/gtest.h>

namespace talvoro::core::auto_dict_analyze_client {
namespace {

// The defaults satisfy the learn and confidence rules, so a case that passes just a term tests the
// term alone.
AnalyzeResponse proposal(std::optional<std::string> term, float confidence = 0.9F, bool learn = true) {
  return AnalyzeResponse{learn, std::move(term), {}, confidence, std::nullopt};
}

TEST(ValidateTermLocally, AcceptsTheTrimmedTermOrNamesTheFirstBrokenRule) {
  struct Case {
    AnalyzeResponse response;
    std::expected<std::string, std::string> verdict;
  };
  // Limits are inclusive: confidence 0.75 passes and 0.74 fails, 32 letters pass and 33 fail, and
  // a single letter is too short. Blanks are trimmed first, so a term of nothing but blanks counts
  // as empty. 0.75 is exact in binary, so the comparison at the limit is reliable.
  const Case cases[] = {
      {proposal(" ChatGPT ", 0.75F), "ChatGPT"},
      {proposal("微信", 0.8F), "微信"},
      {proposal("ChatGPT", 0.74F), std::unexpected("confidence_too_low")},
      {proposal("ChatGPT", 0.9F, false), std::unexpected("model_learn_false")},
      {proposal(std::nullopt), std::unexpected("term_empty")},
      {proposal("\u3000 "), std::unexpected("term_empty")},
      {proposal("..."), std::unexpected("term_pure_punct")},
      {proposal("-- !"), std::unexpected("term_pure_punct")},
      {proposal("。。"), "。。"},  // full-width marks are not ASCII punctuation
      {proposal("12345"), std::unexpected("term_pure_digits")},
      {proposal("a"), std::unexpected("term_length_out_of_range")},
      {proposal(std::string(33, 'a')), std::unexpected("term_length_out_of_range")},
      {proposal(std::string(32, 'a')), std::string(32, 'a')},
      {proposal("a://b"), std::unexpected("term_url_like")},
      {proposal("www.example"), std::unexpected("term_url_like")},
      {proposal("foo()"), std::unexpected("term_code_like")},
      {proposal("a{}"), std::unexpected("term_code_like")},
      {proposal("x;\ny"), std::unexpected("term_code_like")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_term_locally(c.response, 0.75F), c.verdict) << c.response.term.value_or("<none>");
  }
}

}  // namespace
}  // namespace talvoro::core::auto_dict_analyze_client
