/*
 * Parses outside text through `read_outside_json` and words its faults from their kind and offset
 * alone, leaving the library's message unused.
 */
#include "common/json_record.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/json_outside.hpp"

namespace talvoro::common::json {

std::expected<Json, std::string> parse_record(std::string_view text, std::span<const std::string_view> fields) {
  auto value = read_outside_json(text);
  if (value) {
    return std::move(*value);
  }
  const OutsideJsonFault& fault = value.error();
  if (fault.kind != OutsideJsonFault::Kind::DuplicateKey) {
    return std::unexpected(fmt::format("{} at byte {}", describe(fault.kind), fault.byte));
  }
  // With `id` in `fields`, a second `id` in a nested object has depth 2 and stays unnamed.
  if (fault.depth == 1 && std::ranges::find(fields, fault.key) != fields.end()) {
    return std::unexpected(duplicate_field(fault.key));
  }
  return std::unexpected(std::string("duplicate field"));
}

}  // namespace talvoro::common::json
