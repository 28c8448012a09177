#pragma once

#include <string>
#include <string_view>

namespace talvoro::testing {

// The number a field of a process's /proc/<process>/status starts with ("Threads", "VmRSS" and "VmHWM"
// in KiB…): `process` is a pid or "self". 0 when the process or the field is not there.
long process_status_field(const std::string& process, std::string_view field);

}  // namespace talvoro::testing
