#pragma once

#include <string>

namespace talvoro::core::http {

// The status as its number and standard reason phrase ("503 Service Unavailable"); the number alone
// when the status has no registered phrase.
std::string status_with_reason(unsigned status);

}  // namespace talvoro::core::http
