#pragma once

// Checking and normalising what the dictionary page sends, before it reaches the store. The error
// texts are shown to the user as they are.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_models/user_dictionary_entry.hpp"

namespace talvoro::core::user_dictionary_repository {

inline constexpr std::size_t kMaxTermChars = 128;

// The input with its term trimmed, its lists normalised (all three layers when none, scope "general"
// when none), type "general" when blank, priority 80 when absent and is_user_defined true.
std::expected<UserDictionaryEntryInput, std::string> validate_user_dictionary_input(UserDictionaryEntryInput input);

// Items trimmed, blank ones dropped, ASCII letters lower-cased, repeats dropped keeping the first. The
// item count is checked before anything is dropped. An empty `allowed` accepts any value.
std::expected<std::vector<std::string>, std::string> normalize_string_list(std::span<const std::string> items,
                                                                          std::string_view name,
                                                                          std::size_t max_items,
                                                                          std::size_t max_chars,
                                                                          std::span<const std::string_view> allowed = {});

// Trimmed; blank becomes absent.
std::expected<std::optional<std::string>, std::string> normalize_optional_text(const std::optional<std::string>& text,
                                                                              std::size_t max_chars);

}  // namespace talvoro::core::user_dictionary_repository
