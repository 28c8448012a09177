/*
 * Converts a long organize card to and from JSON. Reading opens a record reader on the value and
 * takes the six fields in position order, stopping at the first that fails. Two helpers turn each
 * field's outcome into a value or a `ResultCardReadError`, which is how a caller can tell an
 * absent required field from one that does not read. The card is built only after all six fields
 * have succeeded, so a partly filled card is never returned.
 */
#include "core/domain_models/result_card_long_organize.hpp"

#include <utility>

namespace talvoro::core {

namespace json = common::json;

json::Json to_json(const ResultCardLongOrganize& card) {
  json::Json out;
  out["card_kind"] = card.card_kind;
  out["body"] = card.body;
  out["outline"] = card.outline;
  if (card.action_items) {
    out["action_items"] = *card.action_items;
  }
  if (card.risks) {
    out["risks"] = *card.risks;
  }
  if (card.next_steps) {
    out["next_steps"] = *card.next_steps;
  }
  return out;
}

namespace {

using Reason = ResultCardReadError::Reason;

// The type a reader yields on success, taken from the `value_type` of what it returns. The
// helpers' return types therefore follow from the reader passed in, and a reader must return a
// type with that member, such as `std::expected`.
template <typename Reader>
using FieldValue = typename decltype(std::declval<Reader>()(std::declval<const json::Json&>()))::value_type;

// An absent required field is told apart from a present one whose value does not read.
template <typename Reader>
std::expected<FieldValue<Reader>, ResultCardReadError> required_field(const json::RecordReader& reader,
                                                                      std::string_view name, std::size_t index,
                                                                      Reader read) {
  const json::Json* field = reader.find(name, index);
  if (field == nullptr) {
    return std::unexpected(ResultCardReadError{Reason::MissingField, json::missing_field(name)});
  }
  auto value = read(*field);
  if (!value) {
    return std::unexpected(ResultCardReadError{Reason::InvalidValue, std::move(value.error())});
  }
  return std::move(*value);
}

// Absence is no error here, so the only reason given is InvalidValue. Success carries two layers:
// the expected says the field was read, the optional inside says whether it had a value.
template <typename Reader>
std::expected<std::optional<FieldValue<Reader>>, ResultCardReadError> optional_field(const json::RecordReader& reader,
                                                                                     std::string_view name,
                                                                                     std::size_t index, Reader read) {
  auto value = reader.optional(name, index, read);
  if (!value) {
    return std::unexpected(ResultCardReadError{Reason::InvalidValue, std::move(value.error())});
  }
  return std::move(*value);
}

}  // namespace

std::expected<ResultCardLongOrganize, ResultCardReadError> read_result_card_long_organize(const json::Json& value) {
  // `field_count` must agree with the positions 0 to 5 passed below; a new field needs both
  // changed.
  auto reader = json::RecordReader::open(value, {.struct_name = "ResultCardLongOrganize", .field_count = 6,
                                                 .accept_array = true});
  if (!reader) {
    return std::unexpected(ResultCardReadError{Reason::InvalidValue, std::move(reader.error())});
  }
  // The order of the reads decides which error is reported: with `body` absent and `risks`
  // malformed, the caller gets MissingField for `body`, as `risks` is never reached.
  auto card_kind = required_field(*reader, "card_kind", 0, json::read_string);
  if (!card_kind) {
    return std::unexpected(std::move(card_kind.error()));
  }
  auto body = required_field(*reader, "body", 1, json::read_string);
  if (!body) {
    return std::unexpected(std::move(body.error()));
  }
  auto outline = required_field(*reader, "outline", 2, json::read_string_list);
  if (!outline) {
    return std::unexpected(std::move(outline.error()));
  }
  auto action_items = optional_field(*reader, "action_items", 3, json::read_string_list);
  if (!action_items) {
    return std::unexpected(std::move(action_items.error()));
  }
  auto risks = optional_field(*reader, "risks", 4, json::read_string_list);
  if (!risks) {
    return std::unexpected(std::move(risks.error()));
  }
  auto next_steps = optional_field(*reader, "next_steps", 5, json::read_string_list);
  if (!next_steps) {
    return std::unexpected(std::move(next_steps.error()));
  }
  // Each `*` removes only the expected. The last three values are still optionals, so an absent
  // list stays none and `to_json` leaves it out again.
  return ResultCardLongOrganize{
      .card_kind = std::move(*card_kind),
      .body = std::move(*body),
      .outline = std::move(*outline),
      .action_items = std::move(*action_items),
      .risks = std::move(*risks),
      .next_steps = std::move(*next_steps),
  };
}

}  // namespace talvoro::core
