#include "core/domain_models/result_card_long_organize.hpp"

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

std::expected<ResultCardLongOrganize, std::string> read_result_card_long_organize(const json::Json& value) {
  auto reader = json::RecordReader::open(value, {.struct_name = "ResultCardLongOrganize", .field_count = 6,
                                                 .accept_array = true});
  if (!reader) {
    return std::unexpected(reader.error());
  }
  auto card_kind = reader->required("card_kind", 0, json::read_string);
  if (!card_kind) {
    return std::unexpected(card_kind.error());
  }
  auto body = reader->required("body", 1, json::read_string);
  if (!body) {
    return std::unexpected(body.error());
  }
  auto outline = reader->required("outline", 2, json::read_string_list);
  if (!outline) {
    return std::unexpected(outline.error());
  }
  auto action_items = reader->optional("action_items", 3, json::read_string_list);
  if (!action_items) {
    return std::unexpected(action_items.error());
  }
  auto risks = reader->optional("risks", 4, json::read_string_list);
  if (!risks) {
    return std::unexpected(risks.error());
  }
  auto next_steps = reader->optional("next_steps", 5, json::read_string_list);
  if (!next_steps) {
    return std::unexpected(next_steps.error());
  }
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
