#pragma once

// Readers of a bridge request's fields, with the error texts every operation answers alike.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "framework/window.hpp"

namespace talvoro::framework {

// The text at `key`: "`{key}` must be a text" when it is missing or not a text.
std::expected<std::string, std::string> text_field(const common::json::Json& request, std::string_view key);
// The number at `key`: "`{key}` must be a non-negative integer" otherwise.
std::expected<std::uint64_t, std::string> number_field(const common::json::Json& request, std::string_view key);
// The texts of the array at `key`; items that are no text are skipped, and a missing array is empty.
std::vector<std::string> texts_field(const common::json::Json& request, std::string_view key);

// The monitors of the array at `key`, each {name?, width, height, scale?, x?, y?} (physical size, logical
// top-left corner); "`{key}` must be a list of monitors" when an entry has another form.
std::expected<std::vector<Monitor>, std::string> monitors_field(const common::json::Json& request,
                                                                std::string_view key);

}  // namespace talvoro::framework
