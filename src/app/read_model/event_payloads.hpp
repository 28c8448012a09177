#pragma once

// The payloads of the page events that the runtime emits, each one JSON object with its keys in the
// order the pages expect; absent optional values are written as null.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "core/domain_models/result_card_long_organize.hpp"
#include "core/domain_models/routing.hpp"
#include "core/help_me_do_task_manager/help_me_do_task.hpp"
#include "core/result_center/recent_text_result.hpp"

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

// "help_me_do_task_upsert"
struct HelpMeDoTaskUpsertPayload {
  core::SafeHelpMeDoTask task{};
  core::TaskCounters counters{};
  bool operator==(const HelpMeDoTaskUpsertPayload&) const = default;
};

// "help_me_do_task_removed"
struct HelpMeDoTaskRemovedPayload {
  std::string task_id{};
  core::TaskCounters counters{};
  bool operator==(const HelpMeDoTaskRemovedPayload&) const = default;
};

// "waiting_insert_changed"
struct WaitingInsertChangedPayload {
  bool has_pending = false;
  std::optional<std::uint64_t> text_chars{};
  std::string display_surface{};  // "result_card" or "feedback_card"
  bool operator==(const WaitingInsertChangedPayload&) const = default;
};

// "result_card_show", to the "result-card" window only
struct ResultCardShowPayload {
  std::optional<std::string> kind{};  // "text", or "long_organize" for a long-organize card; omitted when absent
  std::string trace_id{};
  std::string text{};      // shown, and kept for insertion
  std::string provider{};  // who made the text, or why it is on the card
  std::string press_type{};
  std::optional<std::string> task_id{};
  std::optional<std::string> context_source{};
  bool can_replace_selection = false;
  std::optional<core::ResultCardLongOrganize> result_card{};  // omitted when absent
  bool compact_layout = false;  // "layout": "compact" is written, the full layout is omitted
  bool operator==(const ResultCardShowPayload&) const = default;
};

// "replace_selection_result", to the "result-card" window only
struct ReplaceSelectionResultPayload {
  std::string task_id{};
  bool ok = false;  // true only for the code "ok"
  std::string code{};
  std::string message{};
  bool operator==(const ReplaceSelectionResultPayload&) const = default;
};

// "recent_text_result_added"
struct RecentTextResultAddedPayload {
  core::SafeRecentTextResult result{};
  bool operator==(const RecentTextResultAddedPayload&) const = default;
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

// "auto_dict_learned"
struct AutoDictLearnedPayload {
  std::int64_t entry_id = 0;
  std::string wrong_term{};  // the alias stored with the term, "" when none
  std::string correct_term{};
  bool operator==(const AutoDictLearnedPayload&) const = default;
};

common::json::Json to_json(const TaskStatePayload& payload);
common::json::Json to_json(const ErrorNoticePayload& payload);
common::json::Json to_json(const HelpMeDoTaskUpsertPayload& payload);
common::json::Json to_json(const HelpMeDoTaskRemovedPayload& payload);
common::json::Json to_json(const WaitingInsertChangedPayload& payload);
common::json::Json to_json(const ResultCardShowPayload& payload);
common::json::Json to_json(const ReplaceSelectionResultPayload& payload);
common::json::Json to_json(const RecentTextResultAddedPayload& payload);
common::json::Json to_json(const ResultCardInsertFailedPayload& payload);
common::json::Json to_json(const PermissionGuidanceRequestedPayload& payload);
common::json::Json to_json(const AutoDictLearnedPayload& payload);

}  // namespace talvoro::app
