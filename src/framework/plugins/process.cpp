/*
 * Turns the page operations "exit" and "restart" into calls on the application handle.
 */
#include "framework/plugins/process.hpp"

#include "framework/app_handle.hpp"

namespace talvoro::framework {

bool ProcessPlugin::handle_operation(const AppHandle& app, std::string_view operation,
                                     const common::json::Json& args, const CallingWebview&,
                                     const PageReply& reply) {
  if (operation == "exit") {
    const auto code = args.find("code");
    // A missing or non-integer code, such as "3" or 1.5, gives status 0.
    const int status = code != args.end() && code->is_number_integer() ? code->get<int>() : 0;
    // The page is answered before the exit is requested.
    reply.ok(nullptr);
    app.exit(status);
    return true;
  }
  if (operation == "restart") {
    app.restart();
    return true;
  }
  return false;
}

}  // namespace talvoro::framework
