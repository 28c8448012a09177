#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace talvoro::core {

// Reads a "/config" reply: {"ok": bool, "server_time": string|null, "rollout":
// {"rollout_short_press_model_first": bool}}, keys in any order, unknown keys ignored, absent fields
// false. Answers the rollout flag, or logs and answers the error "json: …" for a body of another form
// or "ok=false".
std::expected<bool, std::string> parse_config_response(std::string_view body);

}  // namespace talvoro::core
