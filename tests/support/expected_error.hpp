#pragma once

#include <expected>
#include <optional>
#include <string>

namespace talvoro::testing {

// The error text of a result, or nothing when it holds a value.
template <typename T>
std::optional<std::string> error_of(const std::expected<T, std::string>& result) {
  return result ? std::nullopt : std::optional<std::string>(result.error());
}

}  // namespace talvoro::testing
