/*
 * Turns what came back from a help-me-do call into either an answer for the user or an error text.
 * outcome_of_call takes the HTTP result: a transport error becomes a text at once, while a reply
 * goes through read_response, which checks the JSON field by field, and then outcome_of, which
 * weighs the ok flag and the texts. The HTTP status of a reply does not decide the outcome; it is
 * quoted in error texts. No state is kept between calls.
 */
#include "core/help_me_do_client/help_me_do_response.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/http_client/http_status_text.hpp"

namespace talvoro::core::help_me_do_client {
namespace {

using common::json::Json;

// The keys read_response looks up, handed to parse_record with the body. A new reply field has to
// be added here as well as there.
constexpr std::array<std::string_view, 9> kFields{
    "ok", "text", "provider", "model", "duration_ms", "needs_card", "route_override_reason", "error_code", "message"};

std::string field_type_error(std::string_view name, std::string_view expected) {
  return fmt::format("invalid type for field `{}`: expected {}", name, expected);
}

// Absent and null both succeed with an empty optional, while a value of another type is an error.
// Callers therefore test the outer expected before they use the inner optional.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) {
    return std::optional<std::string>{};
  }
  if (!found->is_string()) {
    return std::unexpected(field_type_error(name, "a string"));
  }
  return std::optional<std::string>{found->get<std::string>()};
}

// Sanitised for a log line: the reason comes from the service, so a line break in it must not start a
// line of its own.
std::string single_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The cast matters where char is signed: the bytes of a multi-byte character, such as 0xE8,
  // would be negative there, pass the < 0x20 test and turn into spaces. Tabs, carriage returns and
  // line feeds do become spaces.
  for (const char c : common::utf8::sanitize(text)) {
    out.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  }
  return out;
}

void log_route_override(const HelpMeDoResponse& response, std::string_view format_head) {
  if (response.route_override_reason) {
    common::log::write("[help-me-do-client] {}: {}", format_head, single_line(*response.route_override_reason));
  }
}

std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(common::utf8::trim(*text)) : std::string();
}

}  // namespace

std::expected<HelpMeDoResponse, std::string> read_response(std::string_view body) {
  auto parsed = common::json::parse_record(body, kFields);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  const Json& object = *parsed;
  if (!object.is_object()) {
    return std::unexpected(std::string("invalid type: expected struct HelpMeDoResponse"));
  }

  HelpMeDoResponse response;
  const auto ok = object.find("ok");
  if (ok == object.end()) {
    return std::unexpected(common::json::missing_field("ok"));
  }
  if (!ok->is_boolean()) {
    return std::unexpected(field_type_error("ok", "a boolean"));
  }
  response.ok = ok->get<bool>();
  // No null check here, unlike the fields below: "needs_card": null is a type error, and an absent
  // key leaves the default false.
  if (const auto needs_card = object.find("needs_card"); needs_card != object.end()) {
    if (!needs_card->is_boolean()) {
      return std::unexpected(field_type_error("needs_card", "a boolean"));
    }
    response.needs_card = needs_card->get<bool>();
  }
  if (const auto duration = object.find("duration_ms"); duration != object.end() && !duration->is_null()) {
    // A negative or fractional number, such as -5 or 1200.5, is refused rather than converted.
    if (!duration->is_number_unsigned()) {
      return std::unexpected(field_type_error("duration_ms", "an unsigned integer"));
    }
    response.duration_ms = duration->get<std::uint64_t>();
  }
  const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
      {"text", &response.text},
      {"provider", &response.provider},
      {"model", &response.model},
      {"route_override_reason", &response.route_override_reason},
      {"error_code", &response.error_code},
      {"message", &response.message},
  };
  // The first field of the wrong type ends the read, and the partly filled response is dropped
  // with it.
  for (const auto& [name, target] : texts) {
    auto value = optional_string(object, name);
    if (!value) {
      return std::unexpected(std::move(value.error()));
    }
    *target = std::move(*value);
  }
  return response;
}

HelpMeDoOutcome outcome_of(const HelpMeDoResponse& response, unsigned http_status) {
  if (response.ok) {
    std::string text = trimmed(response.text);
    // An ok reply must carry text. Absent and blank text both arrive here as an empty string, and
    // message is not consulted.
    if (text.empty()) {
      return std::unexpected(std::string("ERR_HMD_102: /help-me-do 返回空文本"));
    }
    log_route_override(response, "路由覆盖");
    return HelpMeDoReplyAnswer{std::move(text), response.provider.value_or("unknown"),
                               response.model.value_or("unknown"), response.duration_ms.value_or(0),
                               response.needs_card};
  }
  // A refusal with something to say is shown to the user as the answer.
  std::string text = trimmed(response.text ? response.text : response.message);
  // message stands in just when text is absent. A text of spaces beside a message of "busy" leaves
  // this empty, and the reply becomes the error below.
  if (!text.empty()) {
    log_route_override(response, "友好降级路由说明");
    return HelpMeDoReplyAnswer{std::move(text), response.provider.value_or("fallback"),
                               response.model.value_or("friendly_unavailable"), response.duration_ms.value_or(0),
                               response.needs_card};
  }
  // The service's own code leads when it sent one, otherwise ERR_HMD_100, so the text keeps the
  // code-then-colon form that the runtime splits.
  return std::unexpected(fmt::format("{}: HTTP {}", response.error_code.value_or("ERR_HMD_100"),
                                     http::status_with_reason(http_status)));
}

HelpMeDoOutcome outcome_of_call(const http::HttpResult& result, std::chrono::seconds time_limit) {
  if (!result) {
    const http::HttpError& error = result.error();
    // Each kind with a text of its own returns from inside the switch; Request and Status fall out
    // of it to the general text, which carries the client's message.
    switch (error.kind) {
      case http::HttpErrorKind::Timeout:
        return std::unexpected(timeout_error(time_limit));
      case http::HttpErrorKind::Connect:
        return std::unexpected(unreachable_error());
      case http::HttpErrorKind::Body:
        // The head arrived; the body could not be read.
        return std::unexpected(unreadable_reply_error(error.status.value_or(0), "the reply body could not be read"));
      case http::HttpErrorKind::Request:
      case http::HttpErrorKind::Status:
        break;
    }
    return std::unexpected(transport_error(error.message));
  }
  auto response = read_response(result->body);
  if (!response) {
    return std::unexpected(unreadable_reply_error(result->status, response.error()));
  }
  return outcome_of(*response, result->status);
}

// Counts characters, not bytes: 80 Chinese characters take 240 bytes in UTF-8 but get 30 s, not 45
// s. The bounds are exclusive, so exactly 80 gives 30 s and exactly 200 gives 45 s.
std::chrono::seconds request_time_limit(std::string_view instruction) {
  const std::size_t chars = common::utf8::char_count(instruction);
  if (chars < 80) {
    return std::chrono::seconds{20};
  }
  if (chars < 200) {
    return std::chrono::seconds{30};
  }
  return std::chrono::seconds{45};
}

// ERR_HMD_103 is shared by this text, unreachable_error and transport_error, so the code alone
// does not tell which step failed.
std::string client_build_error(std::string_view client_error) {
  return fmt::format("ERR_HMD_103: HTTP client 创建失败: {}", client_error);
}

std::string timeout_error(std::chrono::seconds time_limit) {
  return fmt::format("ERR_HMD_101: /help-me-do 请求超时 ({}s)", time_limit.count());
}

std::string unreachable_error() { return "ERR_HMD_103: 代理服务不可达"; }

std::string transport_error(std::string_view client_error) {
  return fmt::format("ERR_HMD_103: /help-me-do 请求失败: {}", client_error);
}

std::string unreadable_reply_error(unsigned http_status, std::string_view reader_error) {
  return fmt::format("ERR_HMD_102: 响应解析失败 (HTTP {}): {}", http::status_with_reason(http_status), reader_error);
}

}  // namespace talvoro::core::help_me_do_client
