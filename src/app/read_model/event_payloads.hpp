#pragma once

// The payloads of the page events that the runtime emits, each one JSON object with its keys in the
// order the pages expect; absent optional values are written as null.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "core/domain_models/routing.hpp"

namespace talvoro::app {

// "task_state_changed"
struct TaskStatePayload {
  std::string state{};
  std::string trace_id{};
  std::optional<core::Domain> domain{};
  std::optional<std::string> press_type{};  // a press-type word, or "pending" while it is not known yet
  bool operator==(const TaskStatePayload&) const = default;
};

// "error_notice"
struct ErrorNoticePayload {
  std::string code{};
  std::string message{};
  bool operator==(const ErrorNoticePayload&) const = default;
};

// "waiting_insert_changed"
struct WaitingInsertChangedPayload {
  bool has_pending = false;
  std::optional<std::uint64_t> text_chars{};
  std::string display_surface{};  // "result_card" or "feedback_card"
  bool operator==(const WaitingInsertChangedPayload&) const = default;
};

// "result_card_insert_failed"
struct ResultCardInsertFailedPayload {
  std::uint64_t text_chars = 0;
  bool operator==(const ResultCardInsertFailedPayload&) const = default;
};

// "permission_guidance_requested"
struct PermissionGuidanceRequestedPayload {
  std::string kind{};  // the runtime sends "microphone"
  bool operator==(const PermissionGuidanceRequestedPayload&) const = default;
};

common::json::Json to_json(const TaskStatePayload& payload);
common::json::Json to_json(const ErrorNoticePayload& payload);
common::json::Json to_json(const WaitingInsertChangedPayload& payload);
common::json::Json to_json(const ResultCardInsertFailedPayload& payload);
common::json::Json to_json(const PermissionGuidanceRequestedPayload& payload);

}  // namespace talvoro::app
