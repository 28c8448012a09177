#pragma once

#include <optional>
#include <string_view>

#include "core/runtime_vocabulary/runtime_command.hpp"

namespace talvoro::core {

// The trace id a command is tied to: `Organized`, `ShortOrganized`, `TranslationFailed` and the four
// timer commands carry one. Every other command has none; `AsrFinal` and `Failed` are judged by the
// task state, help-me-do results by their help-me-do task id.
std::optional<std::string_view> carried_trace_id(const RuntimeCommand& command);

// A command tied to a trace that is not the active task's (or with no active task) must not act.
bool is_stale(const RuntimeCommand& command, std::optional<std::string_view> active_trace_id);

}  // namespace talvoro::core
