#pragma once

// Reading the process environment. Code that reads variables takes an `EnvLookup`, so tests hand in
// their own table instead of changing the real environment (which would race with other threads).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::common {

// The value of one variable; nullopt when it is unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real environment of the process.
const EnvLookup& process_environment();

// The variable trimmed of white space; nullopt when it is absent or blank.
std::optional<std::string> non_blank_env(const EnvLookup& env, std::string_view name);

}  // namespace talvoro::common
