#pragma once

// Opens addresses and files with the desktop's default handler, and shows files in the file manager.
// The headless desktop records what was opened and shown. Pages reach only the address opener, as
// "plugin:opener|open_url" {"url"}, within the URL scope the permission table grants; files are opened
// by the back end alone.

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace talvoro::framework {

class Opener final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  bool handle_operation(const AppHandle& app, std::string_view operation, const common::json::Json& args,
                        const CallingWebview& caller, const PageReply& reply) override;

  std::expected<void, std::string> open_url(const AppHandle& app, const std::string& url);
  std::vector<std::string> opened() const;

  // The file with its default application, without waiting for that application. Fails as the
  // desktop does for a file that is not there: "no such file: {path}".
  std::expected<void, std::string> open_path(const AppHandle& app, const std::filesystem::path& path);
  // The file shown selected in a file-manager window; fails as `open_path` does.
  std::expected<void, std::string> reveal_item_in_dir(const AppHandle& app, const std::filesystem::path& path);
  std::vector<std::string> opened_paths() const;
  std::vector<std::string> revealed_paths() const;

 private:
  std::expected<void, std::string> record_path(const AppHandle& app, std::string_view operation,
                                               const std::filesystem::path& path, std::vector<std::string>& into);

  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> opened_paths_;
  std::vector<std::string> revealed_paths_;
};

}  // namespace talvoro::framework
