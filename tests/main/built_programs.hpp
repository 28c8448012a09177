#pragma once

// The programs the start-up tests run, as the build made them, and the line each start logs once its
// set-up is done.

#include <filesystem>
#include <string_view>

namespace talvoro::testing {

// The application as users get it.
inline const std::filesystem::path kExecutable = TALVORO_EXECUTABLE;
// The application with the updater's deployment settings taken from the test's environment.
inline const std::filesystem::path kDeploymentProgram = TALVORO_TEST_DEPLOYMENT_EXECUTABLE;
// A library to preload into the application: every host lookup takes 5 s (see its source).
inline const std::filesystem::path kSlowLookupPreload = TALVORO_SLOW_LOOKUP_PRELOAD;

inline constexpr std::string_view kSetupDone = "[desktop] 应用 setup 完成，运行时已启动";

}  // namespace talvoro::testing
