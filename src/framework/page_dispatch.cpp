// Page calls on the main thread: pages outside the bundle get nothing; the framework's own
// operations ("plugin:<module>|<operation>") pass the permission table first; every other name goes
// to the application's command handler.

#include <fmt/format.h>

#include "framework/detail/app_state.hpp"
#include "framework/framework_operations.hpp"

namespace talvoro::framework {
namespace {

constexpr std::string_view kOperationPrefix = "plugin:";

std::string not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

bool page_is_local(const AppState& state, const PageOrigin& origin) {
  switch (origin.kind) {
    case PageOrigin::Kind::Bundle:
      return true;
    case PageOrigin::Kind::DevServer:
      // Without a context the build mode is unknown, and a development-server page is then refused
      // like a remote one.
      return state.context && state.context->build_mode == BuildMode::Development;
    case PageOrigin::Kind::Remote:
      return false;
  }
  return false;
}

void dispatch_operation(const AppHandle& app, const PageCall& call, std::string_view operation) {
  // The prefix is already gone: "plugin:opener|open_url" arrives as "opener|open_url" and splits
  // into module "opener" and name "open_url".
  const auto separator = operation.find('|');
  if (separator == std::string_view::npos) {
    call.reply.error(not_found(call.command));
    return;
  }
  const std::string_view module = operation.substr(0, separator);
  const std::string_view name = operation.substr(separator + 1);
  const auto* args = std::get_if<common::json::Json>(&call.arguments);
  const common::json::Json empty = common::json::Json::object();
  // A byte payload, or JSON that is not an object, is replaced by an empty object, so the handlers
  // below can look up keys without checking the type first. `empty` is a named local because this
  // reference may point to it until the function returns.
  const common::json::Json& arguments = args && args->is_object() ? *args : empty;

  const auto context = app.context();
  std::optional<std::string> url;
  // `url` owns the text that the permission query only views. When the argument is missing or not
  // a string it stays unset, and the table then refuses the operation.
  if (PermissionTable::opens_url(operation) && arguments.contains("url") && arguments["url"].is_string()) {
    url = arguments["url"].get<std::string>();
  }
  // The unsplit "module|name" text is the key of the table. The page counts as local here because
  // dispatch_page_call() has already turned the others away.
  const bool allowed = context && context->permissions.allows(PermissionQuery{
                                      operation, call.caller.window_label, true,
                                      url ? std::optional<std::string_view>(*url) : std::nullopt});
  if (!allowed) {
    call.reply.error(fmt::format("{} not allowed on window \"{}\"", operation, call.caller.window_label));
    return;
  }
  // Framework operations come before the plugins, so a plugin cannot take over a name that is
  // handled here.
  if (handle_framework_operation(app, module, name, arguments, call.caller, call.reply)) {
    return;
  }
  for (const auto& plugin : app.plugins()) {
    if (plugin->name() == module && plugin->handle_operation(app, name, arguments, call.caller, call.reply)) {
      return;
    }
  }
  call.reply.error(not_found(call.command));
}

}  // namespace

void dispatch_page_call(const AppHandle& app, PageCall call) {
  AppState& state = *app.state();
  if (!page_is_local(state, call.caller.origin)) {
    call.reply.error(fmt::format("{} is not available to a page outside the application bundle", call.command));
    return;
  }
  if (std::string_view(call.command).starts_with(kOperationPrefix)) {
    dispatch_operation(app, call, std::string_view(call.command).substr(kOperationPrefix.size()));
    return;
  }
  CommandHandler handler;
  {
    // The handler is copied under the lock and called after its release, so application code does
    // not run while this function holds the state mutex.
    std::lock_guard lock(state.mutex);
    handler = state.command_handler;
  }
  // The handler gets `call` by mutable reference and may move its parts away, so the fallback
  // answer needs its own copies. The copied reply shares its state with the original: if the
  // handler replied and still returned false, this error is ignored.
  const PageReply reply = call.reply;
  const std::string command = call.command;
  if (!handler || !handler(app, call)) {
    reply.error(not_found(command));
  }
}

}  // namespace talvoro::framework
