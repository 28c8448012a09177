#pragma once

// What talvoro-ctl says of how it is called: the whole usage for --help, the short one for a wrong
// call, and the copy form's.

#include <string>

namespace talvoro::ctl {

// Every form of a call and of a request, and the bridge's limit for a request line.
std::string whole_usage();
// The one line a wrong call gets.
std::string short_usage();
// The copy form and what its files may hold in all.
std::string copy_usage();

}  // namespace talvoro::ctl
