/*
 * Picks the folder name for a build region and, separately, finds the user's data folder from
 * XDG_DATA_HOME and HOME; joining the two is left to the caller.
 */
#include "common/storage_location.hpp"

#include <cstdlib>

#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace talvoro::common {
namespace {

// The view points into the environment's own storage, so it must be used before anything changes
// that variable.
std::optional<std::string_view> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string_view(value);
}

}  // namespace

std::string app_storage_namespace_for(std::string_view build_region) {
  const std::string region = ascii::to_lower(utf8::trim(build_region));
  if (region == "cn") {
    return "dictavo";
  }
  if (region == "intl") {
    return "dictavo-intl";
  }
  // An empty or misspelt region also ends here, apart from the data of both named regions.
  return "dictavo-dev";
}

std::string app_storage_namespace() { return app_storage_namespace_for(BUILD_REGION); }

std::optional<std::filesystem::path> user_data_dir_from(std::optional<std::string_view> xdg_data_home,
                                                        std::optional<std::string_view> home) {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and must be ignored.
  if (xdg_data_home && !xdg_data_home->empty()) {
    std::filesystem::path xdg(*xdg_data_home);
    // A relative value falls through to HOME: "data" with HOME "/home/u" gives
    // "/home/u/.local/share".
    if (xdg.is_absolute()) {
      return xdg;
    }
  }
  if (home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_dir_from_environment() {
  return user_data_dir_from(environment_value("XDG_DATA_HOME"), environment_value("HOME"));
}

}  // namespace talvoro::common
