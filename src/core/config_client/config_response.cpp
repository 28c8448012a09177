/*
 * Turns the text of a `/config` reply into the rollout flag or an error text. The body is parsed
 * strictly, then read record by record, and the first error on the way ends the reading and is
 * passed up unchanged. The readers log nothing themselves; `parse_config_response` does so once.
 */
#include "core/config_client/config_response.hpp"

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/log.hpp"

namespace talvoro::core {
namespace json = common::json;

namespace {

// A boolean field that is false when absent; null is no boolean.
std::expected<bool, std::string> flag_field(const json::RecordReader& record, std::string_view name, std::size_t index) {
  const json::Json* field = record.find(name, index);
  return field == nullptr ? false : json::read_bool(*field);
}

std::expected<bool, std::string> read_rollout(const json::Json& value) {
  auto record = json::RecordReader::open(value, {"RuntimeRolloutConfig", 1, true});
  if (!record) {
    return std::unexpected(record.error());
  }
  return flag_field(*record, "rollout_short_press_model_first", 0);
}

struct ConfigResponseDto {
  bool ok = false;
  bool rollout_short_press_model_first = false;
};

std::expected<ConfigResponseDto, std::string> read_response(const json::Json& value) {
  auto record = json::RecordReader::open(value, {"ConfigResponseDto", 3, true});
  if (!record) {
    return std::unexpected(record.error());
  }
  ConfigResponseDto dto;
  auto ok = flag_field(*record, "ok", 0);
  if (!ok) {
    return std::unexpected(ok.error());
  }
  dto.ok = *ok;
  // Read for its form alone: a value of the wrong type fails the whole reply, while a good one is
  // dropped.
  if (auto server_time = record->optional("server_time", 1, json::read_string); !server_time) {
    return std::unexpected(server_time.error());
  }
  if (const json::Json* rollout = record->find("rollout", 2)) {
    auto flag = read_rollout(*rollout);
    if (!flag) {
      return std::unexpected(flag.error());
    }
    dto.rollout_short_press_model_first = *flag;
  }
  return dto;
}

}  // namespace

std::expected<bool, std::string> parse_config_response(std::string_view body) {
  auto parsed = json::parse_strict(body);
  // Parse errors and field errors meet in one `expected`, so both get the same log line and the
  // "json: " prefix.
  auto dto = parsed ? read_response(*parsed) : std::unexpected(parsed.error());
  if (!dto) {
    common::log::write("[config_client] /config JSON 解析失败 → 沿用当前值，稍后重试: {}", dto.error());
    return std::unexpected(fmt::format("json: {}", dto.error()));
  }
  // Tested after the whole record was read, so a malformed `rollout` is reported as a json error
  // even when `ok` is false.
  if (!dto->ok) {
    common::log::line("[config_client] /config 返回 ok=false → 沿用当前值，稍后重试");
    return std::unexpected(std::string("ok=false"));
  }
  return dto->rollout_short_press_model_first;
}

}  // namespace talvoro::core
