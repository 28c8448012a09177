/*
 * Keeps in-memory lists of the addresses and paths it was asked to open or show, guarded by one
 * mutex; no desktop program is started here. Each attempt first asks the application state for an
 * injected failure, and then checks its input before recording it. Repeated requests are recorded
 * again.
 */
#include "framework/plugins/opener.hpp"

#include <fmt/format.h>

#include "framework/detail/app_state.hpp"

namespace talvoro::framework {

std::expected<void, std::string> Opener::open_url(const AppHandle& app, const std::string& url) {
  if (auto failure = app.state()->take_injected_failure("open_url")) {
    return std::unexpected(std::move(*failure));
  }
  if (url.empty()) {
    return std::unexpected(std::string("no address to open"));
  }
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return {};
}

std::vector<std::string> Opener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// The common part of open_path() and reveal_item_in_dir(), which differ in the failure name and
// the list. `into` must be one of this object's lists, since mutex_ is the lock held while it
// grows.
std::expected<void, std::string> Opener::record_path(const AppHandle& app, std::string_view operation,
                                                     const std::filesystem::path& path,
                                                     std::vector<std::string>& into) {
  if (auto failure = app.state()->take_injected_failure(operation)) {
    return std::unexpected(std::move(*failure));
  }
  std::error_code error;
  // With the error code, a path that cannot be examined counts as missing instead of throwing.
  // Folders exist too, so they are accepted.
  if (path.empty() || !std::filesystem::exists(path, error)) {
    return std::unexpected(fmt::format("no such file: {}", path.string()));
  }
  std::lock_guard lock(mutex_);
  into.push_back(path.string());
  return {};
}

std::expected<void, std::string> Opener::open_path(const AppHandle& app, const std::filesystem::path& path) {
  return record_path(app, "open_path", path, opened_paths_);
}

std::expected<void, std::string> Opener::reveal_item_in_dir(const AppHandle& app, const std::filesystem::path& path) {
  return record_path(app, "reveal_item_in_dir", path, revealed_paths_);
}

std::vector<std::string> Opener::opened_paths() const {
  std::lock_guard lock(mutex_);
  return opened_paths_;
}

std::vector<std::string> Opener::revealed_paths() const {
  std::lock_guard lock(mutex_);
  return revealed_paths_;
}

bool Opener::handle_operation(const AppHandle& app, std::string_view operation, const common::json::Json& args,
                              const CallingWebview&, const PageReply& reply) {
  if (operation != "open_url") {
    return false;
  }
  const auto url = args.find("url");
  if (url == args.end() || !url->is_string()) {
    reply.error("open_url needs the argument `url`");
    // True means the operation was recognised, even though it failed; false would make the
    // dispatcher look further and end in "not found".
    return true;
  }
  if (auto done = open_url(app, url->get<std::string>()); !done) {
    reply.error(done.error());
  } else {
    reply.ok(nullptr);
  }
  return true;
}

}  // namespace talvoro::framework
