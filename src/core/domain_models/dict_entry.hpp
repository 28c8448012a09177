#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvoro::core {

// One dictionary term, from the shipped dictionary files or converted from a user-dictionary row, so
// that every consumer sees one shape. The words of `entry_type`, `layer` and `scope` are given their
// meaning by the dictionary service, not checked on reading.
struct DictEntry {
  std::string term;
  std::vector<std::string> aliases;
  std::string entry_type = "general";
  std::vector<std::string> layer;
  std::vector<std::string> scope;
  std::uint8_t priority = 50;

  bool operator==(const DictEntry&) const = default;
};

}  // namespace talvoro::core
