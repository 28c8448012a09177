/*
 * Finds the label or variant name of a command by visiting its group and then the variant inside,
 * and reading a constant of that variant's type.
 */
#include "core/runtime_vocabulary/runtime_command.hpp"

namespace talvoro::core {
namespace {

template <typename Project>
std::string_view describe(const RuntimeCommand& command, Project project) {
  // The results are views of string literals, so they stay valid after the command is gone.
  return std::visit(
      [&](const auto& group) { return std::visit([&](const auto& variant) { return project(variant); }, group); },
      command.groups());
}

}  // namespace

std::string_view label(const RuntimeCommand& command) {
  return describe(command, [](const auto& variant) { return std::decay_t<decltype(variant)>::kLabel; });
}

std::string_view variant_name(const RuntimeCommand& command) {
  return describe(command, [](const auto& variant) { return std::decay_t<decltype(variant)>::kName; });
}

}  // namespace talvoro::core
