#pragma once

#include <string>

namespace talvoro::common {

// A random (version 4) UUID in canonical lower-case hyphenated form, 36 characters. Thread-safe.
std::string new_uuid_v4();

}  // namespace talvoro::common
