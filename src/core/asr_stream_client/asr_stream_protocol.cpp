/*
 * Converts between wire text and the values the streaming session works with, holding no state and
 * doing no I/O. An incoming text frame passes through decode_server_message, which checks JSON
 * types and returns the first fault as a string, and then through parse_server_message, which
 * fills in defaults and picks the event. The outgoing side builds the service address and the
 * start, finish and cancel messages. The remaining helpers vet header values and reduce a close
 * frame to text fit for the log.
 */
#include "core/asr_stream_client/asr_stream_protocol.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/json_record.hpp"
#include "core/asr_orchestrator/asr_error_codes.hpp"
#include "core/proxy_route/proxy_route.hpp"

namespace talvoro::core {
namespace json = common::json;
using json::Json;

namespace {

constexpr std::string_view kRecordExpectation = "struct ServerMessage";
// Passed to the record parser as the known keys. A key that decode_server_message starts to read
// has to be added here too, and the array size with it.
constexpr std::array<std::string_view, 10> kServerMessageKeys{
    "type",        "provider",           "request_id", "text", "stable",
    "duration_ms", "finish_to_final_ms", "x_tt_logid", "code", "error"};

// The JSON type of a value, never the value itself.
std::string_view kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", kind_of(value), expected);
}

// A present field of the right type (null counts as absent, as for every optional field).
template <typename T, typename Check, typename Get>
std::expected<std::optional<T>, std::string> field(const Json& object, std::string_view key, Check is_type, Get get,
                                                   std::string_view expected) {
  // Absent and null both succeed with an empty optional, so an error means wrong type and nothing
  // else. The getter runs only after the type check has passed, which keeps it from throwing on a
  // mismatch.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    return std::optional<T>{};
  }
  if (!is_type(*found)) {
    return std::unexpected(invalid_type(*found, expected));
  }
  return std::optional<T>{get(*found)};
}

std::expected<std::optional<std::string>, std::string> text_field(const Json& object, std::string_view key) {
  return field<std::string>(
      object, key, [](const Json& v) { return v.is_string(); }, [](const Json& v) { return v.get<std::string>(); },
      "a string");
}

std::expected<std::optional<std::uint64_t>, std::string> u64_field(const Json& object, std::string_view key) {
  // Negative integers are caught before the generic read, because converting -1 to an unsigned
  // 64-bit value would wrap to 18446744073709551615 instead of failing. A value of 1.5 passes this
  // test and is then refused by field() as "invalid type: floating point, expected u64".
  const auto found = object.find(key);
  if (found != object.end() && found->is_number_integer() && !found->is_number_unsigned() &&
      found->get<std::int64_t>() < 0) {
    return std::unexpected(std::string("invalid value: negative integer, expected u64"));
  }
  return field<std::uint64_t>(
      object, key, [](const Json& v) { return v.is_number_integer(); },
      [](const Json& v) { return v.get<std::uint64_t>(); }, "u64");
}

std::string_view close_class(std::uint16_t code) {
  // Codes matched neither here nor by the ranges below end as "bad": everything under 1000, 1004,
  // 1014, and 5000 upwards.
  switch (code) {
    case 1000:
      return "normal";
    case 1001:
    case 1012:
    case 1013:
      return "retryable";
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
      return "protocol";
    case 1005:
      return "missing_status";
    case 1006:
      return "abnormal";
    case 1011:
      return "server";
    case 1015:
      return "tls";
    default:
      break;
  }
  if (code >= 1016 && code <= 2999) {
    return "reserved";
  }
  if (code >= 3000 && code <= 3999) {
    return "iana";
  }
  if (code >= 4000 && code <= 4999) {
    return "library";
  }
  return "bad";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again. The pattern must not be empty, since an empty one matches everywhere and the
  // loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::expected<ServerMessage, std::string> decode_server_message(std::string_view text) {
  // The record reader's errors give a fault's kind and byte offset, never a fragment of the message.
  auto parsed = json::parse_record(text, kServerMessageKeys);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  const Json& object = *parsed;
  if (!object.is_object()) {
    return std::unexpected(invalid_type(object, kRecordExpectation));
  }
  ServerMessage message;
  std::string fault;
  // Runs one field read unless an earlier one failed, so the order of the calls below decides
  // which fault is reported when several fields are wrong. The read is passed as a callable so
  // that it is skipped entirely after a fault.
  const auto take = [&fault](auto read, auto& into) {
    if (!fault.empty()) {
      return;
    }
    if (auto value = read()) {
      into = std::move(*value);
    } else {
      fault = std::move(value.error());
    }
  };
  const auto type = object.find("type");
  if (type == object.end()) {
    return std::unexpected(json::missing_field("type"));
  }
  // A null type is not treated as absent, unlike the optional fields: it fails here as "invalid
  // type: null, expected a string".
  if (!type->is_string()) {
    return std::unexpected(invalid_type(*type, "a string"));
  }
  message.type = type->get<std::string>();
  take([&] { return text_field(object, "request_id"); }, message.request_id);
  take([&] { return text_field(object, "text"); }, message.text);
  take(
      [&] {
        return field<bool>(
            object, "stable", [](const Json& v) { return v.is_boolean(); }, [](const Json& v) { return v.get<bool>(); },
            "a boolean");
      },
      message.stable);
  take([&] { return text_field(object, "provider"); }, message.provider);
  take([&] { return u64_field(object, "duration_ms"); }, message.duration_ms);
  take([&] { return u64_field(object, "finish_to_final_ms"); }, message.finish_to_final_ms);
  take([&] { return text_field(object, "x_tt_logid"); }, message.x_tt_logid);
  take([&] { return text_field(object, "code"); }, message.code);
  take([&] { return text_field(object, "error"); }, message.error);
  if (!fault.empty()) {
    return std::unexpected(std::move(fault));
  }
  return message;
}

AsrStreamEvent parse_server_message(ServerMessage message) {
  if (message.type == "ready") {
    return asr_stream_event::Ready{std::move(message.request_id).value_or("")};
  }
  if (message.type == "partial") {
    // A partial without a stable flag counts as stable, so type "partial" with text "hi" alone
    // gives Partial{"hi", true}.
    return asr_stream_event::Partial{std::move(message.text).value_or(""), message.stable.value_or(true)};
  }
  if (message.type == "final") {
    return asr_stream_event::Final{AsrFinalResult{std::move(message.text).value_or(""),
                                                  std::move(message.provider).value_or("unknown"), message.duration_ms,
                                                  message.finish_to_final_ms, std::move(message.x_tt_logid)}};
  }
  if (message.type == "error") {
    return asr_stream_event::Error{std::move(message.code).value_or(std::string(kAsrProtocolErrorCode)),
                                   std::move(message.error).value_or("unknown error")};
  }
  // An unrecognised type becomes an Error event too, and the session ends on it just as on an
  // error sent by the server.
  return asr_stream_event::Error{std::string(kAsrProtocolErrorCode), fmt::format("未知消息类型: {}", message.type)};
}

std::string sanitized_ws_close_reason(const std::optional<WsCloseFrame>& frame) {
  if (!frame) {
    return "ws_close class=unknown code=none reason_len=0";
  }
  // Code 1001 with the reason "bye" gives "ws_close class=retryable code=1001 reason_len=3".
  return fmt::format("ws_close class={} code={} reason_len={}", close_class(frame->code), frame->code,
                     frame->reason.size());
}

std::string asr_stream_url(std::string_view voice_base_url) {
  std::string url(without_trailing_slashes(voice_base_url));
  replace_all(url, "http://", "ws://");
  replace_all(url, "https://", "wss://");
  return url + "/asr/stream";
}

std::string start_message(std::string_view trace_id, const std::vector<std::string>& hotwords, std::uint32_t chunk_ms,
                          std::string_view language, const std::optional<std::string>& purpose, bool opus) {
  Json start = Json::object();
  start["chunk_ms"] = chunk_ms;
  // The flag changes only the format name; the sample rate below is 16000 for both formats.
  start["format"] = opus ? "ogg_opus" : "pcm_s16le";
  start["hotwords"] = hotwords;
  if (!language.empty()) {
    start["language"] = std::string(language);
  }
  if (purpose) {
    start["purpose"] = *purpose;
  }
  start["sample_rate"] = 16000;
  start["trace_id"] = std::string(trace_id);
  start["type"] = "start";
  return json::dump(start);
}

std::string finish_message(const std::optional<std::vector<std::uint8_t>>& last_chunk) {
  Json finish = Json::object();
  // A present but empty chunk still writes the key, so it differs on the wire from no chunk at
  // all.
  if (last_chunk) {
    finish["last_chunk"] = common::base64_encode(*last_chunk);
  }
  finish["type"] = "finish";
  return json::dump(finish);
}

std::string cancel_message() { return json::dump(Json{{"type", "cancel"}}); }

bool has_header_control_character(std::string_view value) {
  // Taking the byte as unsigned matters: with a signed char, bytes from 0x80 up would be negative,
  // fall below 0x20 and make UTF-8 text count as control characters.
  return std::ranges::any_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

}  // namespace talvoro::core
