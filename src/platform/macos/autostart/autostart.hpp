#pragma once

// The login item: an autostart entry of ours, `<id>.desktop` in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), that starts this executable with the
// login-item marker when the user logs in. The user sees and controls it in the desktop's start-up
// settings, which switch it off by marking it hidden (or not enabled); the entry then waits for the
// user's approval there and is never switched back on behind the user's back.
//
// The status values and names are those of the system's login-item service:
//   0 "NotRegistered": no entry;
//   1 "Enabled": our entry, starting this executable;
//   2 "RequiresApproval": our entry, switched off by the user;
//   3 "NotFound": no place for an entry (no home folder) or no executable to start;
//   4 "Unknown": an entry we cannot read, or one that starts something else.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/environment.hpp"

namespace talvoro::platform::macos::autostart {

inline constexpr std::int64_t kNotRegistered = 0;
inline constexpr std::int64_t kEnabled = 1;
inline constexpr std::int64_t kRequiresApproval = 2;
inline constexpr std::int64_t kNotFound = 3;
inline constexpr std::int64_t kUnknown = 4;

// The main application's login item: where its entry lives and what it starts; either may be missing.
struct LoginItem {
  std::optional<std::filesystem::path> entry_file;
  std::optional<std::filesystem::path> executable;

  // The entry of `app_id` in the user's autostart folder, starting the running executable.
  static LoginItem main_app_service(std::string_view app_id,
                                    const common::EnvLookup& env = common::process_environment());
};

// A failed step: the error's domain and code, as the template reports them.
struct LoginItemError {
  std::string domain;
  std::int64_t code = 0;
};

std::int64_t status(const LoginItem& item);
std::string_view status_name(std::int64_t status);

// "SMAppService {action} 失败（status={name}, domain={domain}, code={code}）{hint}", the hint telling the
// user to allow the entry again in the settings when the status was "RequiresApproval".
std::string sm_error(std::string_view action, std::int64_t status, const LoginItemError& error);

std::expected<void, std::string> enable(const LoginItem& item);
std::expected<void, std::string> disable(const LoginItem& item);

// The entry's Exec value: the executable, quoted by the Desktop Entry rules, and the login-item marker.
// None for a path the format cannot carry (control characters, invalid UTF-8).
std::optional<std::string> exec_value(const std::filesystem::path& executable);

}  // namespace talvoro::platform::macos::autostart
