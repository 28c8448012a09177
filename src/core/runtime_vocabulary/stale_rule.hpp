#pragma once

#include <optional>
#include <string_view>

#include "core/runtime_vocabulary/runtime_command.hpp"

namespace talvoro::core {

// The trace id a command is tied to: `Organized`, `ShortOrganized`, `TranslationFailed` and the four
// timer commands always carry one, `AsrFinal` and `Failed` when their recording's trace was given.
// Every other command has none; help-me-do results are matched by their help-me-do task id.
std::optional<std::string_view> carried_trace_id(const RuntimeCommand& command);

// A command tied to a trace that is not the active task's (or with no active task) must not act.
bool is_stale(const RuntimeCommand& command, std::optional<std::string_view> active_trace_id);

}  // namespace talvoro::core
