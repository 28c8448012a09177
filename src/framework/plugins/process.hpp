#pragma once

// Ending and restarting the application for the pages: "plugin:process|exit" {"code"} and
// "plugin:process|restart" (which never replies).

#include "framework/plugin.hpp"

namespace talvoro::framework {

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle_operation(const AppHandle& app, std::string_view operation, const common::json::Json& args,
                        const CallingWebview& caller, const PageReply& reply) override;
};

}  // namespace talvoro::framework
