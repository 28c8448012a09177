#pragma once

// Opens addresses with the desktop's default handler. The headless desktop records what was opened.
// Pages reach it as "plugin:opener|open_url" {"url"}, within the URL scope the permission table grants.

#include <expected>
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

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace talvoro::framework
