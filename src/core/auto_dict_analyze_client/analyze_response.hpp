#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::core {

// The auto-dictionary analysis service's verdict on one edit.
struct AnalyzeResponse {
  bool learn = false;
  std::optional<std::string> term{};
  std::vector<std::string> aliases{};  // wrong forms seen; the first is stored as the alias
  float confidence = 0.0F;
  std::optional<std::string> reason_code{};  // only logged

  bool operator==(const AnalyzeResponse&) const = default;
};

namespace auto_dict_analyze_client {

// Reads a reply body: an object (unknown keys ignored, a field given twice refused with
// "duplicate field `x`", any other key given twice, at any depth, with "duplicate field") or an array of the five fields in order, which may end after "learn". "learn"
// is required; absent or null fields take their defaults. Errors never quote the body.
std::expected<AnalyzeResponse, std::string> read_analyze_response(std::string_view body);

// The local veto on a proposed term: the trimmed term, or the first rule it breaks, as one of
// "model_learn_false", "confidence_too_low", "term_empty", "term_length_out_of_range", "term_pure_punct",
// "term_pure_digits", "term_url_like", "term_code_like". A confidence equal to the minimum passes.
std::expected<std::string, std::string> validate_term_locally(const AnalyzeResponse& response,
                                                              float min_confidence);

}  // namespace auto_dict_analyze_client

}  // namespace talvoro::core
