#pragma once

// What `talvoro --help` and `talvoro --version` print: the command line's flags and the environment
// switches a user sets, and the program's version.

#include <string>

namespace talvoro::main {

std::string usage_text();
std::string version_text();

}  // namespace talvoro::main
