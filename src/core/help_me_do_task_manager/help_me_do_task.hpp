#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/enum_words.hpp"
#include "common/json.hpp"
#include "core/domain_models/focus_snapshot.hpp"
#include "core/help_me_do_client/help_me_do_request.hpp"
#include "core/local_intent_router/intent_contract.hpp"

namespace talvoro::core {

enum class HelpMeDoTaskStatus : std::uint8_t { Queued, Running, Succeeded, Failed, Cancelled };

enum class HelpMeDoTaskKind : std::uint8_t {
  Text,
  ImageAnalysis,
  ImageGeneration,
  ImageEdit,
  VideoGeneration,
  CodeReview,
  Search,
};

enum class HelpMeDoSourceKind : std::uint8_t {
  None,
  ClipboardText,
  ClipboardImage,
  SelectedText,
  ScreenRegion,
  ActiveWindow,
  CursorArea,
  LocalFile,
};

// Material handed to the agent page.
struct HelpMeDoContextBlock {
  std::string id{};
  std::string role{};
  std::string source{};
  std::string text{};
  std::string captured_at{};
  std::uint64_t chars = 0;
  bool truncated = false;

  bool operator==(const HelpMeDoContextBlock&) const = default;
};

// Routing and completion facts of a task; texts are the gate's wire names.
struct HelpMeDoTaskDiagnostics {
  std::string raw_asr{};
  std::string normalized_instruction{};
  std::string intent{};
  std::string confidence{};
  std::string primary_material{};
  std::vector<std::string> required_materials{};
  std::vector<std::string> available_materials{};
  std::vector<std::string> missing_materials{};
  std::string capability_status{};
  std::string decision_state{};
  std::string skill_hint{};
  std::string preferred_result{};
  std::optional<std::string> completion_provider{};
  std::optional<std::string> completion_model{};
  std::string contract_id{};
  std::vector<std::string> reason_chain{};
  std::string execution_path{};
  bool needs_clarification = false;
  bool needs_card = false;

  bool operator==(const HelpMeDoTaskDiagnostics&) const = default;
};

struct HelpMeDoTask {
  std::string task_id{};  // "hmd-task-" followed by a version-4 UUID
  std::string trace_id{};
  std::string title{};
  std::string instruction{};
  HelpMeDoTaskKind kind = HelpMeDoTaskKind::Text;
  HelpMeDoTaskStatus status = HelpMeDoTaskStatus::Running;
  HelpMeDoSourceKind source_kind = HelpMeDoSourceKind::None;
  std::optional<FocusSnapshot> focus{};
  std::optional<std::string> progress_label{};
  std::optional<std::string> result{};
  std::optional<std::uint64_t> result_chars{};  // of an answer whose text is not kept
  std::optional<std::string> provider{};
  std::optional<std::string> model{};
  std::optional<std::uint64_t> duration_ms{};
  std::optional<std::string> error_code{};
  std::optional<std::string> error_message{};
  std::optional<HelpMeDoTaskDiagnostics> diagnostics{};
  std::vector<HelpMeDoContextBlock> context_blocks{};
  std::optional<std::string> intent_hint{};
  std::int64_t created_at = 0;  // milliseconds since the Unix epoch, UTC
  std::int64_t updated_at = 0;
  bool unread = false;
  bool pinned = false;

  bool operator==(const HelpMeDoTask&) const = default;
};

struct TaskCounters {
  std::uint64_t total = 0;
  std::uint64_t running = 0;
  std::uint64_t unread = 0;

  bool operator==(const TaskCounters&) const = default;
};

struct SafeHelpMeDoTaskDiagnostics {
  std::string intent{};
  std::string primary_material{};
  std::string skill_hint{};
  std::string preferred_result{};
  bool needs_card = false;
  std::string execution_path{};

  bool operator==(const SafeHelpMeDoTaskDiagnostics&) const = default;
};

// What the pages see of a task: never the instruction, the answer, the focus or the context.
struct SafeHelpMeDoTask {
  std::string task_id{};
  std::string trace_id{};
  HelpMeDoTaskKind kind = HelpMeDoTaskKind::Text;
  HelpMeDoTaskStatus status = HelpMeDoTaskStatus::Running;
  HelpMeDoSourceKind source_kind = HelpMeDoSourceKind::None;
  std::string title{};  // always "语音助手任务"
  std::optional<std::string> progress_label{};
  bool has_result = false;
  std::optional<std::uint64_t> result_chars{};
  std::optional<std::string> provider{};
  std::optional<std::string> model{};
  std::optional<std::uint64_t> duration_ms{};
  std::optional<std::string> error_code{};
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool unread = false;
  bool pinned = false;
  std::optional<SafeHelpMeDoTaskDiagnostics> diagnostics{};

  static SafeHelpMeDoTask from(const HelpMeDoTask& task);

  bool operator==(const SafeHelpMeDoTask&) const = default;
};

// The pages' JSON forms, keys in declaration order; absent values are null, never left out.
common::json::Json to_json(const TaskCounters& counters);
common::json::Json to_json(const SafeHelpMeDoTaskDiagnostics& diagnostics);
common::json::Json to_json(const SafeHelpMeDoTask& task);

namespace help_me_do_task_manager {

// The wire names of the materials, in order.
std::vector<std::string> material_kinds_labels(const std::vector<MaterialKind>& materials);

// The block handed to the agent page for a captured text item: id, role, source and time copied, the
// text cut to its first 10000 characters, `chars` counting what was kept.
HelpMeDoContextBlock context_block_from(const TextAttachmentDto& item);

// The kind of task a classified instruction becomes.
HelpMeDoTaskKind task_kind_for(const HelpMeDoIntentContract& contract);

// A text task on the user's selection, whose answer may replace that selection.
bool is_replace_selection_candidate(const HelpMeDoIntentContract& contract);

// The routing facts of a new task, from the gate's contract and request mapping. `needs_card` is also
// set for a replace-selection candidate.
HelpMeDoTaskDiagnostics diagnostics_from(std::string_view raw_asr, const HelpMeDoIntentContract& contract,
                                         const HelpMeDoRequestMapping& mapping);

}  // namespace help_me_do_task_manager

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::HelpMeDoTaskStatus> {
  static constexpr std::array<std::string_view, 5> words{"queued", "running", "succeeded", "failed", "cancelled"};
  static constexpr std::array<std::string_view, 5> names{"Queued", "Running", "Succeeded", "Failed", "Cancelled"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::HelpMeDoTaskKind> {
  static constexpr std::array<std::string_view, 7> words{"text",       "image_analysis", "image_generation",
                                                         "image_edit", "video_generation", "code_review", "search"};
  static constexpr std::array<std::string_view, 7> names{"Text",      "ImageAnalysis",   "ImageGeneration",
                                                         "ImageEdit", "VideoGeneration", "CodeReview", "Search"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::HelpMeDoSourceKind> {
  static constexpr std::array<std::string_view, 8> words{"none",          "clipboard_text", "clipboard_image",
                                                         "selected_text", "screen_region",  "active_window",
                                                         "cursor_area",   "local_file"};
  static constexpr std::array<std::string_view, 8> names{"None",         "ClipboardText", "ClipboardImage",
                                                         "SelectedText", "ScreenRegion",  "ActiveWindow",
                                                         "CursorArea",   "LocalFile"};
};
