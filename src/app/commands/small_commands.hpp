#pragma once

// The nine small commands whose whole body reads or writes one process-wide value.

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue get_agent_proxy_token(CommandCall& call);
framework::PageReplyValue get_macos_fn_observation_count(CommandCall& call);
framework::PageReplyValue get_preferences(CommandCall& call);
framework::PageReplyValue get_proxy_user_token(CommandCall& call);
framework::PageReplyValue is_dev_mode(CommandCall& call);
framework::PageReplyValue is_login_item_launch(CommandCall& call);
framework::PageReplyValue mark_voice_gate_ready(CommandCall& call);
framework::PageReplyValue open_sound_settings(CommandCall& call);
framework::PageReplyValue set_proxy_user_token(CommandCall& call);

}  // namespace talvoro::app::commands
