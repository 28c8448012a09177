#pragma once

// Where the application keeps its per-user data: the storage namespace (a folder name that depends on
// the build region, shared by the database, the telemetry files and the keychain service) inside the
// user's data folder. Kept here because storage, telemetry and the keychain all need the same answer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::common {

// The region this build serves: "cn" here, "intl" for the other build.
inline constexpr std::string_view BUILD_REGION = "cn";

// "dictavo" for the region "cn", "dictavo-intl" for "intl", "dictavo-dev" for anything else; the region
// is compared after trimming white space and lower-casing ASCII letters.
std::string app_storage_namespace_for(std::string_view build_region);

// The namespace of this build.
std::string app_storage_namespace();

// The user's data folder: XDG_DATA_HOME when it is an absolute path, else HOME/.local/share when HOME
// is set; none when neither is usable. Pure, so that callers decide where the values come from.
std::optional<std::filesystem::path> user_data_dir_from(std::optional<std::string_view> xdg_data_home,
                                                        std::optional<std::string_view> home);

// The same from this process's environment. Read it once at start-up, before threads exist.
std::optional<std::filesystem::path> user_data_dir_from_environment();

}  // namespace talvoro::common
