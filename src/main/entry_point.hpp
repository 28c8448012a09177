#pragma once

// The whole of `main`: the standard descriptors held, the stop signals blocked before any thread
// starts, logging, the command line, the application, and the end of the process with the
// application's status.

#include "main/context_thread.hpp"

namespace talvoro::main {

// `context_factory` replaces the generated context of this build; none: the build's own.
[[noreturn]] void run_main(int argc, char** argv, ContextFactory context_factory = {});

}  // namespace talvoro::main
