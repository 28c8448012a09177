#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/domain_models/routing.hpp"

namespace talvoro::core {

// Routing of the applications named in `executables` (display names, compared without regard to case).
struct ProcessMapEntry {
  std::vector<std::string> executables;
  Domain domain = Domain::General;
  Scene scene = Scene::PlainInput;
  float confidence = 0.0F;
  std::string note;  // for maintainers only

  bool operator==(const ProcessMapEntry&) const = default;
};

// A window-title rule: the first keyword found in a browser's title decides the route.
struct BrowserTitleRule {
  std::string name;
  std::uint32_t priority = 50;  // higher values are tried first
  std::vector<std::string> keywords;
  Domain domain = Domain::General;
  Scene scene = Scene::PlainInput;
  float confidence = 0.0F;

  bool operator==(const BrowserTitleRule&) const = default;
};

struct BrowserTitleRulesConfig {
  std::string version;
  std::vector<std::string> applies_to_processes;  // the browsers whose titles the rules are tried on
  std::vector<BrowserTitleRule> rules;

  bool operator==(const BrowserTitleRulesConfig&) const = default;
};

}  // namespace talvoro::core
