#pragma once

// Parsing of the YAML configuration files into their records. The texts returned on failure are the
// YAML reader's own messages; the loaders put the file's name around them.

#include <expected>
#include <string>
#include <string_view>

#include "adapters/config_loader/config_records.hpp"
#include "core/domain_models/error_definition.hpp"
#include "core/domain_models/route_rules.hpp"

namespace talvoro::adapters {

std::expected<ProcessMapConfig, std::string> parse_process_map(std::string_view text);
std::expected<core::BrowserTitleRulesConfig, std::string> parse_browser_title_rules(std::string_view text);
std::expected<ErrorCodesConfig, std::string> parse_error_codes(std::string_view text);
std::expected<DictionaryFileConfig, std::string> parse_dictionary_file(std::string_view text);

// Every listed code under its code, with the name of its category; a code listed twice keeps one of
// its definitions (within a category the later one).
core::ErrorCatalogue build_error_catalogue(const ErrorCodesConfig& config);

}  // namespace talvoro::adapters
