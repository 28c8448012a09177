/*
 * Tells whether a command belongs to a task other than the active one. Whether a variant carries
 * an id is found at compile time from a member called trace_id, so a new variant takes part just
 * by declaring one, as a string or an optional string.
 */
#include "core/runtime_vocabulary/stale_rule.hpp"

#include <type_traits>
#include <variant>

namespace talvoro::core {
namespace {

// An optional string does not convert to a view, so variants with an optional id fail this test
// and reach the next one.
template <typename Command>
concept CarriesTraceId = requires(const Command& command) {
  { command.trace_id } -> std::convertible_to<std::string_view>;
};

// A plain string also converts to an optional, so this concept accepts both forms and must be
// tested second.
template <typename Command>
concept MayCarryTraceId = requires(const Command& command) {
  { command.trace_id } -> std::convertible_to<const std::optional<std::string>&>;
};

}  // namespace

std::optional<std::string_view> carried_trace_id(const RuntimeCommand& command) {
  return std::visit(
      [](const auto& group) {
        return std::visit(
            [](const auto& variant) -> std::optional<std::string_view> {
              if constexpr (CarriesTraceId<std::decay_t<decltype(variant)>>) {
                // The view points into the command and must not outlive it.
                return std::string_view(variant.trace_id);
              } else if constexpr (MayCarryTraceId<std::decay_t<decltype(variant)>>) {
                return variant.trace_id ? std::optional<std::string_view>(*variant.trace_id) : std::nullopt;
              } else {
                return std::nullopt;
              }
            },
            group);
      },
      command.groups());
}

bool is_stale(const RuntimeCommand& command, std::optional<std::string_view> active_trace_id) {
  const auto trace_id = carried_trace_id(command);
  // An id "a" is stale when "b" is active or no task is, and current when "a" is active. A command
  // without an id is never stale.
  return trace_id && (!active_trace_id || *trace_id != *active_trace_id);
}

}  // namespace talvoro::core
