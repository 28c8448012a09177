/*
 * Answers small page requests at once, without a coroutine or a blocking job. Preferences come
 * from the service bundle, the launch and key-observation values from the macOS platform code, and
 * some replies are constants. The token and voice-gate commands all go through proxy_credentials,
 * which yields an error while the credentials are not registered; the setters pass that error on,
 * the getters turn it into null.
 */
#include "app/commands/small_commands.hpp"

#include "app/commands/registered_service.hpp"
#include "app/read_model/app_services.hpp"
#include "common/json.hpp"
#include "platform/macos/keyboard_trigger/keyboard_trigger_status.hpp"
#include "platform/macos/launch/launched_at_login.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;

// The user's token, the voice gate and the agent-proxy token belong to the start-up's proxy
// credentials, which the service bundle carries; the pages cannot call before it is registered.
std::expected<std::shared_ptr<core::http::ProxyCredentials>, std::string> proxy_credentials(const CommandCall& call) {
  return registered_service(call, &AppServices::proxy_credentials);
}

}  // namespace

framework::PageReplyValue get_preferences(CommandCall& call) { return to_json(call.services().preferences->current()); }

// Does nothing and still succeeds, so a page may call it unconditionally.
framework::PageReplyValue open_sound_settings(CommandCall&) { return Json(nullptr); }

framework::PageReplyValue is_dev_mode(CommandCall&) { return Json(false); }

framework::PageReplyValue is_login_item_launch(CommandCall&) {
  return Json(platform::macos::launch::launched_at_login());
}

framework::PageReplyValue get_macos_fn_observation_count(CommandCall&) {
  return Json(platform::fn_observation_count());
}

framework::PageReplyValue mark_voice_gate_ready(CommandCall& call) {
  auto credentials = proxy_credentials(call);
  if (!credentials) {
    return std::unexpected(std::move(credentials.error()));
  }
  (*credentials)->mark_voice_gate_ready(call.boolean("authed"));
  return Json(nullptr);
}

// Missing credentials give null instead of an error, so the caller need not handle a failure when
// it merely asks for the token.
framework::PageReplyValue get_proxy_user_token(CommandCall& call) {
  auto credentials = proxy_credentials(call);
  if (!credentials) {
    return Json(nullptr);
  }
  return common::json::optional_json((*credentials)->proxy_user_token());
}

framework::PageReplyValue set_proxy_user_token(CommandCall& call) {
  auto credentials = proxy_credentials(call);
  if (!credentials) {
    return std::unexpected(std::move(credentials.error()));
  }
  // The optional must outlive the setter call, which gets a view into its text. An absent token is
  // passed as nullopt, which stays distinct from an empty text.
  const auto& token = call.optional_text("token");
  (*credentials)->set_proxy_user_token(token ? std::optional<std::string_view>(*token) : std::nullopt);
  return Json(nullptr);
}

framework::PageReplyValue get_agent_proxy_token(CommandCall& call) {
  auto credentials = proxy_credentials(call);
  if (!credentials) {
    return Json(nullptr);
  }
  return common::json::optional_json((*credentials)->agent_proxy_token());
}

}  // namespace talvoro::app::commands
