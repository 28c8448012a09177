#pragma once

// The help-me-do service's reply, how it is read, and what it means for the task. Error texts begin
// with their code and a colon ("ERR_HMD_102: …"); the runtime splits the code off.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client/http_types.hpp"

namespace talvoro::core {

struct HelpMeDoResponse {
  bool ok = false;
  std::optional<std::string> text{};
  std::optional<std::string> provider{};
  std::optional<std::string> model{};
  std::optional<std::uint64_t> duration_ms{};
  bool needs_card = false;
  std::optional<std::string> route_override_reason{};  // only logged
  std::optional<std::string> error_code{};
  std::optional<std::string> message{};

  bool operator==(const HelpMeDoResponse&) const = default;
};

// An answer to show the user: the service's own, or its friendly refusal.
struct HelpMeDoReplyAnswer {
  std::string text{};  // trimmed, never blank
  std::string provider{};
  std::string model{};
  std::uint64_t duration_ms = 0;
  bool needs_card = false;

  bool operator==(const HelpMeDoReplyAnswer&) const = default;
};

using HelpMeDoOutcome = std::expected<HelpMeDoReplyAnswer, std::string>;

namespace help_me_do_client {

// Reads a reply body strictly: "ok" is required and must be a boolean, "needs_card" absent or a boolean,
// the other fields absent, null or of their type; unknown keys are ignored; a field given twice fails
// with "duplicate field `x`", any other key given twice, at any depth, with "duplicate field". The error text names the failure, a field and a byte offset, never any of
// the reply's own bytes, since it ends up in the task's stored error.
std::expected<HelpMeDoResponse, std::string> read_response(std::string_view body);

// What a readable reply means, given the HTTP status it came with; logs a route override reason.
HelpMeDoOutcome outcome_of(const HelpMeDoResponse& response, unsigned http_status);

// The whole exchange once the request has been sent: a transport failure, an unreadable body or the
// reply's outcome. `time_limit` is the limit the request was sent with.
HelpMeDoOutcome outcome_of_call(const http::HttpResult& result, std::chrono::seconds time_limit);

// The overall time limit of a request by the instruction's character count: under 80 → 20 s, under
// 200 → 30 s, otherwise 45 s.
std::chrono::seconds request_time_limit(std::string_view instruction);

// The error texts of the call.
std::string client_build_error(std::string_view client_error);
std::string timeout_error(std::chrono::seconds time_limit);
std::string unreachable_error();
std::string transport_error(std::string_view client_error);
std::string unreadable_reply_error(unsigned http_status, std::string_view reader_error);

}  // namespace help_me_do_client

}  // namespace talvoro::core
