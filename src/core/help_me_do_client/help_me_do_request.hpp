#pragma once

// The JSON body posted to the help-me-do service for one task. Keys are written in declaration order;
// an absent optional key is left out entirely, never written as null.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace talvoro::core {

// One piece of text handed to the service; every key is always written.
struct TextAttachmentDto {
  std::string id{};      // "sel-" followed by a version-4 UUID
  std::string source{};  // "selected_text"
  std::string role{};    // "selected_context"
  std::string text{};
  std::string captured_at{};  // UTC, RFC 3339 with milliseconds and "Z"

  bool operator==(const TextAttachmentDto&) const = default;
};

struct HelpMeDoContext {
  std::optional<std::string> app_name{};
  std::optional<std::string> window_title{};
  std::optional<std::vector<TextAttachmentDto>> text_items{};  // only when a selection was captured

  bool operator==(const HelpMeDoContext&) const = default;
};

struct HelpMeDoOutput {
  std::string preferred_result{};  // "text", "image" or "review"
  std::optional<std::uint32_t> count{};

  bool operator==(const HelpMeDoOutput&) const = default;
};

struct HelpMeDoRequest {
  std::string trace_id{};
  std::string task_id{};      // "hmd-task-…"
  std::string instruction{};  // trimmed
  std::optional<std::string> skill_hint{};
  std::optional<std::string> route_confidence{};
  std::optional<std::vector<std::string>> route_reasons{};
  HelpMeDoContext context{};
  std::optional<HelpMeDoOutput> output{};

  bool operator==(const HelpMeDoRequest&) const = default;
};

common::json::Json to_json(const TextAttachmentDto& item);
common::json::Json to_json(const HelpMeDoContext& context);  // {} when all three are absent
common::json::Json to_json(const HelpMeDoOutput& output);
common::json::Json to_json(const HelpMeDoRequest& request);

namespace help_me_do_client {

// The item for a captured selection: a fresh "sel-" id, its source and role, and `captured_at`.
TextAttachmentDto selected_text_attachment(std::string text, std::chrono::system_clock::time_point captured_at);

// UTC with milliseconds and a "Z" suffix: "2026-05-02T08:15:30.123Z".
std::string utc_millis_z(std::chrono::system_clock::time_point at);

}  // namespace help_me_do_client

}  // namespace talvoro::core
