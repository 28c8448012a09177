#pragma once

// What talvoro-ctl says of how it is called: the whole usage for --help, the short one for a wrong
// call, and the copy form's.

#include <cstddef>
#include <string>

namespace talvoro::ctl {

// Every form of a call and of a request, and the bridge's limit for a request line.
std::string whole_usage();
// The one line a wrong call gets.
std::string short_usage();
// The copy form and what its files may hold in all.
std::string copy_usage();

// What the files of one copy hold less than in all, and that limit as the usage and the errors name it.
std::size_t copy_file_limit();
std::string copy_file_limit_text();

}  // namespace talvoro::ctl
