#pragma once

// The shapes of the YAML configuration files, as they are written. What the rest of the program
// consumes of them (entries, rules, the error catalogue) lives in core/domain_models.

#include <map>
#include <string>
#include <vector>

#include "core/domain_models/dict_entry.hpp"
#include "core/domain_models/route_rules.hpp"

namespace talvoro::adapters {

// "process_map.yaml".
struct ProcessMapConfig {
  std::string version;
  std::vector<core::ProcessMapEntry> processes;
};

// One element of a category's `codes` in "error_codes.yaml".
struct ErrorCodeEntry {
  std::string code;
  std::string name;
  std::string severity;
  std::string user_message;
  std::string default_action;
};

struct ErrorCategory {
  std::string prefix;  // required in the file, not used further
  std::vector<ErrorCodeEntry> codes;
};

// "error_codes.yaml". A category named twice keeps its later definition.
struct ErrorCodesConfig {
  std::string version;
  std::map<std::string, ErrorCategory> categories;
};

// One file of the "dictionary" folder.
struct DictionaryFileConfig {
  std::string version;
  std::vector<core::DictEntry> entries;
};

}  // namespace talvoro::adapters
