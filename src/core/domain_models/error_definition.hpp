#pragma once

#include <map>
#include <string>

namespace talvoro::core {

// What the catalogue says about one error code; telemetry copies it into the error records.
struct ErrorDefinition {
  std::string code;
  std::string name;
  std::string category;  // the group the code is listed under
  std::string severity;
  std::string user_message;
  std::string default_action;

  bool operator==(const ErrorDefinition&) const = default;
};

// Error code → its definition.
using ErrorCatalogue = std::map<std::string, ErrorDefinition>;

}  // namespace talvoro::core
