/*
 * Replaces characters one byte at a time, so a UTF-8 letter of two bytes becomes two underscores.
 */
#include "support/test_names.hpp"

#include <cctype>

namespace talvoro::testing {

std::string test_name_from_label(std::string_view label) {
  std::string name;
  name.reserve(label.size());
  for (const char c : label) {
    // isalnum is undefined for negative values, which a plain char may hold.
    name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  }
  return name;
}

}  // namespace talvoro::testing
