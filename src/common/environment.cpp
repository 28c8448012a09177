/*
 * Looks up environment variables and filters out values a caller could not use.
 */
#include "common/environment.hpp"

#include <cstdlib>

#include "common/utf8.hpp"

namespace talvoro::common {

const EnvLookup& process_environment() {
  static const EnvLookup lookup = [](std::string_view name) -> std::optional<std::string> {
    // `getenv` needs a NUL at the end, which a view does not promise, so the name is copied first.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !utf8::is_valid(value)) {
      return std::nullopt;
    }
    return std::string(value);
  };
  return lookup;
}

std::optional<std::string> non_blank_env(const EnvLookup& env, std::string_view name) {
  const std::optional<std::string> value = env(name);
  if (!value) {
    return std::nullopt;
  }
  const std::string_view trimmed = utf8::trim(*value);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  // `trimmed` points into `value`, which ends with this call, so the result has to be a copy.
  return std::string(trimmed);
}

}  // namespace talvoro::common
