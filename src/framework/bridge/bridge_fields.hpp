#pragma once

// Readers of a bridge request's fields, with the error texts every operation answers alike. Every field
// an operation takes is read through them: a field of the wrong type is answered with an error that
// names it, never read as a default and never thrown.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "framework/window.hpp"

namespace talvoro::framework {

// The text at `key`: "`{key}` must be a text" when it is missing or not a text.
std::expected<std::string, std::string> text_field(const common::json::Json& request, std::string_view key);
// The same for a field the request may leave out: none when it is missing.
std::expected<std::optional<std::string>, std::string> optional_text_field(const common::json::Json& request,
                                                                           std::string_view key);

// The number at `key`: "`{key}` must be a non-negative integer" otherwise.
std::expected<std::uint64_t, std::string> number_field(const common::json::Json& request, std::string_view key);
std::expected<std::optional<std::uint64_t>, std::string> optional_number_field(const common::json::Json& request,
                                                                               std::string_view key);

// The boolean at `key`, none when it is missing: "`{key}` must be true or false" otherwise.
std::expected<std::optional<bool>, std::string> optional_flag_field(const common::json::Json& request,
                                                                    std::string_view key);

// The texts of the array at `key`, empty when it is missing: "`{key}` must be a list of texts" when it
// is no array or holds anything but texts.
std::expected<std::vector<std::string>, std::string> texts_field(const common::json::Json& request,
                                                                 std::string_view key);

// The monitors of the array at `key` (none when it is missing), each {name?, width, height, scale?, x?, y?}:
// physical size in whole pixels that fit 32 bits, a positive scale, the logical top-left corner.
// "`{key}` must be a list of monitors" for another form, and an error naming the entry's field
// ("`{key}[0].width` …") for a field out of its range.
std::expected<std::vector<Monitor>, std::string> monitors_field(const common::json::Json& request,
                                                                std::string_view key);

}  // namespace talvoro::framework
