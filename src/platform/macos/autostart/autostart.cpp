/*
 * Keeps the login item as a desktop entry file and works out its state from that file on each
 * call, with nothing cached. `main_app_service` settles the two paths, `status` compares the
 * file's Exec text with what `exec_value` builds for the executable, and `enable` and `disable`
 * ask `status` first and act or refuse by it. `enable` writes the same `exec_value` text that
 * `status` later compares, so a change to the quoting makes entries already on disk read as
 * `kUnknown` until `enable` rewrites them.
 */
#include "platform/macos/autostart/autostart.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "common/executable_path.hpp"
#include "common/file_replace.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "platform/macos/launch/initial_visibility.hpp"

namespace talvoro::platform::macos::autostart {
namespace {

constexpr std::string_view kDomain = "posix";
constexpr std::string_view kGroup = "[Desktop Entry]";

LoginItemError posix_error(int error_number) { return {std::string(kDomain), error_number}; }

// What the entry says, as far as the status needs it.
struct EntryReading {
  bool switched_off = false;
  std::optional<std::string> exec;
};

// Gives nothing when the file cannot be opened or a read fails. The Exec value is kept exactly as
// escaped in the file, because `status` compares it with the escaped text. A repeated Exec key
// overrides the earlier one, while one switched-off mark is enough and no later line takes it
// back.
std::optional<EntryReading> read_entry(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) {
    return std::nullopt;
  }
  EntryReading reading;
  bool in_group = false;
  for (std::string line; std::getline(in, line);) {
    const std::string_view text = common::utf8::trim(line);
    if (text.starts_with('[')) {
      // Any other group header ends the group, so an Exec line under a further section is not
      // mistaken for the entry's own.
      in_group = text == kGroup;
      continue;
    }
    const auto equals = text.find('=');
    if (!in_group || text.starts_with('#') || equals == std::string::npos) {
      continue;
    }
    const std::string_view key = common::utf8::trim(text.substr(0, equals));
    const std::string_view value = common::utf8::trim(text.substr(equals + 1));
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      reading.switched_off = true;
    } else if (key == "Exec") {
      // Copied, since `value` points into `line`, which the next read overwrites.
      reading.exec = std::string(value);
    }
  }
  // The loop ends both at the end of the file and on a read error. Without this test a half-read
  // entry would pass for a whole one.
  if (in.bad()) {
    return std::nullopt;
  }
  return reading;
}

std::string entry_text(std::string_view exec) {
  return fmt::format(
      "{}\nType=Application\nName=TALVORO\nExec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n", kGroup,
      exec);
}

}  // namespace

LoginItem LoginItem::main_app_service(std::string_view app_id, const common::EnvLookup& env) {
  LoginItem item;
  std::optional<std::filesystem::path> config_home;
  // A blank or relative XDG_CONFIG_HOME is passed over in favour of HOME, which must be absolute
  // too. When neither fits, `entry_file` stays empty and `status` answers `kNotFound`.
  if (const auto xdg = common::non_blank_env(env, "XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    config_home = *xdg;
  } else if (const auto home = common::non_blank_env(env, "HOME"); home && std::filesystem::path(*home).is_absolute()) {
    config_home = std::filesystem::path(*home) / ".config";
  }
  if (config_home) {
    item.entry_file = *config_home / "autostart" / fmt::format("{}.desktop", app_id);
  }
  if (auto executable = common::current_executable_path()) {
    item.executable = std::move(*executable);
  }
  return item;
}

// Example: the path /opt/a$b is first quoted as "/opt/a\$b" and then stored as "/opt/a\\$b", while
// a backslash in the path itself ends up as four. /opt/50% becomes "/opt/50%%".
std::optional<std::string> exec_value(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  if (path.empty() || !common::utf8::is_valid(path)) {
    return std::nullopt;
  }
  // The quoting rule: the argument in double quotes, with '"', '`', '$' and '\' escaped by a backslash
  // and '%' doubled so that no field code can appear. The string rule then doubles every backslash.
  std::string quoted = "\"";
  for (const char c : path) {
    // Bytes of multi-byte UTF-8 characters are 0x80 and above. Where char is signed they would be
    // negative and fail the control-character test without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return std::nullopt;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    } else if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // This pass has to follow the quoting pass, because it must also double the backslashes added
  // there.
  for (const char c : quoted) {
    value += c;
    if (c == '\\') {
      value += '\\';
    }
  }
  return fmt::format("{} {}", value, launch::kLaunchedAtLoginFlag);
}

std::int64_t status(const LoginItem& item) {
  if (!item.entry_file || !item.executable) {
    return kNotFound;
  }
  std::error_code error;
  // Symbolic links are followed: a link to a regular file counts as the entry, and a dangling one
  // as no entry. A failed query yields neither type and so ends as `kUnknown`.
  const auto kind = std::filesystem::status(*item.entry_file, error).type();
  if (kind == std::filesystem::file_type::not_found) {
    return kNotRegistered;
  }
  if (kind != std::filesystem::file_type::regular) {
    return kUnknown;
  }
  const auto reading = read_entry(*item.entry_file);
  if (!reading) {
    return kUnknown;
  }
  // Tested before Exec, so a switched-off entry waits for the user whatever it starts.
  if (reading->switched_off) {
    return kRequiresApproval;
  }
  // An entry without Exec must be ruled out first: if `exec_value` also gave nothing, two empty
  // optionals would compare equal and read as enabled.
  return reading->exec && reading->exec == exec_value(*item.executable) ? kEnabled : kUnknown;
}

std::string_view status_name(std::int64_t status) {
  switch (status) {
    case kNotRegistered: return "NotRegistered";
    case kEnabled: return "Enabled";
    case kRequiresApproval: return "RequiresApproval";
    case kNotFound: return "NotFound";
    default: return "Unknown";
  }
}

std::string sm_error(std::string_view action, std::int64_t status, const LoginItemError& error) {
  const std::string_view hint =
      status == kRequiresApproval ? "；登录项已被用户在 系统设置>通用>登录项 停用，需在系统设置中重新允许" : "";
  return fmt::format("SMAppService {} 失败（status={}, domain={}, code={}）{}", action, status_name(status),
                     error.domain, error.code, hint);
}

// Both `kNotRegistered` and `kUnknown` go on to the write, so an entry that starts another path,
// such as the executable's former place, is replaced. Error texts carry the status found at the
// start, not one read after the failure.
std::expected<void, std::string> enable(const LoginItem& item) {
  const std::int64_t current = status(item);
  if (current == kEnabled) {
    return {};
  }
  const auto refuse = [&](int error_number) {
    return std::unexpected(sm_error("register", current, posix_error(error_number)));
  };
  // The user switched the entry off: only the user can allow it again.
  if (current == kRequiresApproval) {
    return refuse(EPERM);
  }
  if (current == kNotFound) {
    return refuse(ENOENT);
  }
  // Both paths are present from here on, since `kNotFound` has been refused. The value is built
  // before any folder is created, so a path that cannot be written leaves the disk untouched.
  const auto exec = exec_value(*item.executable);
  if (!exec) {
    return refuse(EINVAL);
  }
  std::error_code error;
  std::filesystem::create_directories(item.entry_file->parent_path(), error);
  if (error) {
    return refuse(error.value());
  }
  if (auto written = common::replace_file(*item.entry_file, entry_text(*exec)); !written) {
    return refuse(written.error().error_number);
  }
  common::log::write("[autostart] 已开启（SMAppService 登录项，系统设置可见可控）");
  return {};
}

// Removes the entry in each remaining state, switched off and unreadable ones included. With no
// entry, or no place for one, there is nothing to do and the call succeeds.
std::expected<void, std::string> disable(const LoginItem& item) {
  const std::int64_t current = status(item);
  if (current == kNotRegistered || current == kNotFound) {
    return {};
  }
  std::error_code error;
  // A file that vanished after the status check is not an error for `remove`, so that case also
  // ends in success.
  std::filesystem::remove(*item.entry_file, error);
  if (error) {
    return std::unexpected(sm_error("unregister", current, posix_error(error.value())));
  }
  common::log::write("[autostart] 已关闭（SMAppService 已注销）");
  return {};
}

}  // namespace talvoro::platform::macos::autostart
