#pragma once

#include <string_view>

namespace talvoro::common {

// Names the calling thread for debuggers and `ps`; Linux keeps at most 15 bytes, so longer names are
// cut there. Nothing reads the name back.
void set_current_thread_name(std::string_view name);

}  // namespace talvoro::common
