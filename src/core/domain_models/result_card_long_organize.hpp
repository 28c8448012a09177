#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace talvoro::core {

// The structured card of a long organize result, as the rewrite service returns it and the result
// card shows it.
struct ResultCardLongOrganize {
  std::string card_kind{};
  std::string body{};
  std::vector<std::string> outline{};
  std::optional<std::vector<std::string>> action_items{};
  std::optional<std::vector<std::string>> risks{};
  std::optional<std::vector<std::string>> next_steps{};

  bool operator==(const ResultCardLongOrganize&) const = default;
};

// {card_kind, body, outline, action_items?, risks?, next_steps?}: an absent optional list is left
// out of the object rather than written as null; an empty list is written.
common::json::Json to_json(const ResultCardLongOrganize& card);

// Why a card did not read, beside the reader's text ("missing field `body`", or a type error that may
// quote the value): a required field is absent, or a value (the card itself included) is not of its kind.
struct ResultCardReadError {
  enum class Reason : std::uint8_t { MissingField, InvalidValue };
  Reason reason = Reason::InvalidValue;
  std::string text{};

  bool operator==(const ResultCardReadError&) const = default;
};

// Reads the card from an object or from an array of the six fields in order. `card_kind`, `body` and
// `outline` are required; unknown keys are skipped. Duplicate keys are refused by `parse_strict`,
// which the caller parses the enclosing text with.
std::expected<ResultCardLongOrganize, ResultCardReadError> read_result_card_long_organize(
    const common::json::Json& value);

}  // namespace talvoro::core
