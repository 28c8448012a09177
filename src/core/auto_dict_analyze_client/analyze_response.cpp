/*
 * Turns the service's reply into a typed verdict and then decides whether its term may be learned.
 * read_analyze_response checks structure and types only, and stops at the first error.
 * validate_term_locally takes the resulting record and applies the content rules, so a reply can
 * be read without error and still be vetoed. Both report failure as text in the unexpected value.
 */
#include "core/auto_dict_analyze_client/analyze_response.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/json_record.hpp"
#include "common/utf8.hpp"

namespace talvoro::core::auto_dict_analyze_client {
namespace {

constexpr std::size_t kMinTermChars = 2;
constexpr std::size_t kMaxTermChars = 32;

// Covers the four ASCII ranges around the digits and letters. The space (0x20) lies outside them,
// which is why the caller tests white space separately.
bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Tests decoded characters, not bytes, so a multi-byte character is seen once and whole. Empty
// text gives true, so callers must rule it out first.
template <typename Predicate>
bool every_character(std::string_view text, Predicate predicate) {
  const common::utf8::CodePoints characters(text);
  return std::all_of(characters.begin(), characters.end(), predicate);
}

std::expected<std::string, std::string> reject(std::string_view reason) {
  return std::unexpected(std::string(reason));
}

using common::json::Json;

// The order is part of the format: it gives the positions in the array form, and the indexes 0 to
// 4 used below must follow it.
constexpr std::array<std::string_view, 5> kFields{"learn", "term", "aliases", "confidence", "reason_code"};

std::string field_type_error(std::string_view name, std::string_view expected) {
  return fmt::format("invalid type for field `{}`: expected {}", name, expected);
}

// The field's value, nullptr when absent or null.
const Json* field(const common::json::RecordReader& reader, std::size_t index) {
  const Json* value = reader.find(kFields[index], index);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// Keeps three cases apart: a wrong type is an error, an absent or null field is an empty optional,
// and "" stays a present, empty string.
std::expected<std::optional<std::string>, std::string> optional_text(const common::json::RecordReader& reader,
                                                                     std::size_t index) {
  const Json* value = field(reader, index);
  if (value == nullptr) {
    return std::optional<std::string>{};
  }
  if (!value->is_string()) {
    return std::unexpected(field_type_error(kFields[index], "a string"));
  }
  return std::optional<std::string>{value->get<std::string>()};
}

}  // namespace

std::expected<AnalyzeResponse, std::string> read_analyze_response(std::string_view body) {
  auto parsed = common::json::parse_record(body, kFields);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  // Checked here so that the generic reader's message, which may quote a text value, is never used.
  if (!parsed->is_object() && !parsed->is_array()) {
    return std::unexpected(std::string("invalid type: expected struct AnalyzeResponse"));
  }
  auto reader = common::json::RecordReader::open(
      *parsed, {.struct_name = "AnalyzeResponse", .field_count = kFields.size(), .accept_array = true,
                .array_may_end_early = true});
  if (!reader) {
    return std::unexpected(std::move(reader.error()));
  }

  AnalyzeResponse response;
  // Looked up directly and not through field(), so null is not taken for absent: {"learn": null}
  // fails the boolean check below instead of being reported as missing.
  const Json* learn = reader->find("learn", 0);
  if (learn == nullptr) {
    return std::unexpected(common::json::missing_field("learn"));
  }
  if (!learn->is_boolean()) {
    return std::unexpected(field_type_error("learn", "a boolean"));
  }
  response.learn = learn->get<bool>();

  auto term = optional_text(*reader, 1);
  if (!term) {
    return std::unexpected(std::move(term.error()));
  }
  response.term = std::move(*term);

  if (const Json* aliases = field(*reader, 2)) {
    if (!aliases->is_array()) {
      return std::unexpected(field_type_error("aliases", "a sequence of strings"));
    }
    // One element that is not a string refuses the whole reply; the aliases already collected are
    // dropped with the response.
    for (const Json& alias : *aliases) {
      if (!alias.is_string()) {
        return std::unexpected(field_type_error("aliases", "a sequence of strings"));
      }
      response.aliases.push_back(alias.get<std::string>());
    }
  }
  // Without a confidence the value stays 0.0F, which validate_term_locally turns down for any
  // minimum above zero.
  if (const Json* confidence = field(*reader, 3)) {
    if (!confidence->is_number()) {
      return std::unexpected(field_type_error("confidence", "a number"));
    }
    response.confidence = confidence->get<float>();
  }
  auto reason_code = optional_text(*reader, 4);
  if (!reason_code) {
    return std::unexpected(std::move(reason_code.error()));
  }
  response.reason_code = std::move(*reason_code);
  return response;
}

std::expected<std::string, std::string> validate_term_locally(const AnalyzeResponse& response,
                                                              float min_confidence) {
  if (!response.learn) {
    return reject("model_learn_false");
  }
  if (response.confidence < min_confidence) {
    return reject("confidence_too_low");
  }
  // An absent term becomes an empty view and so shares "term_empty" with a blank one. The rules
  // below all see the trimmed text.
  const std::string_view term = response.term ? common::utf8::trim(*response.term) : std::string_view();
  if (term.empty()) {
    return reject("term_empty");
  }
  // The limits count characters, not bytes: a term of two Chinese characters takes six bytes in
  // UTF-8 and passes as 2.
  const std::size_t chars = common::utf8::char_count(term);
  if (chars < kMinTermChars || chars > kMaxTermChars) {
    return reject("term_length_out_of_range");
  }
  // "- -" is refused here, while "C#" passes because one letter is enough.
  if (every_character(term, [](char32_t c) { return is_ascii_punctuation(c) || common::utf8::is_white_space(c); })) {
    return reject("term_pure_punct");
  }
  // "2024" stops here; "3.5" goes on, since the point is not a digit.
  if (every_character(term, [](char32_t c) { return c >= U'0' && c <= U'9'; })) {
    return reject("term_pure_digits");
  }
  if (term.find("://") != std::string_view::npos || term.starts_with("www.")) {
    return reject("term_url_like");
  }
  // The term is already trimmed, so ";\n" matches only when more text follows the line break:
  // "a;\nb" is refused, but "a;\n" has become "a;" and passes.
  if (term.find("()") != std::string_view::npos || term.find("{}") != std::string_view::npos ||
      term.find(";\n") != std::string_view::npos) {
    return reject("term_code_like");
  }
  return std::string(term);
}

}  // namespace talvoro::core::auto_dict_analyze_client
