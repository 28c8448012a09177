/*
 * Turns a fixed map into an environment lookup, independent of the process's real variables.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/environment.hpp"

namespace talvoro::testing {

// An environment that holds exactly these variables.
inline common::EnvLookup fake_environment(std::map<std::string, std::string, std::less<>> variables) {
  // The lambda owns the map, so the lookup can outlive this call. A variable set to "" is found,
  // unlike an absent one.
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) {
      return std::nullopt;
    }
    return found->second;
  };
}

}  // namespace talvoro::testing
