#include "core/help_me_do_task_manager/help_me_do_task.hpp"

#include "common/utf8.hpp"

namespace talvoro::core {
namespace {

constexpr std::string_view kSafeTitle = "语音助手任务";

}  // namespace

SafeHelpMeDoTask SafeHelpMeDoTask::from(const HelpMeDoTask& task) {
  SafeHelpMeDoTask safe;
  safe.task_id = task.task_id;
  safe.trace_id = task.trace_id;
  safe.kind = task.kind;
  safe.status = task.status;
  safe.source_kind = task.source_kind;
  safe.title = std::string(kSafeTitle);
  safe.progress_label = task.progress_label;
  safe.has_result = task.result.has_value() || task.result_chars.has_value();
  safe.result_chars = task.result ? std::optional<std::uint64_t>(common::utf8::char_count(*task.result))
                                  : task.result_chars;
  safe.provider = task.provider;
  safe.model = task.model;
  safe.duration_ms = task.duration_ms;
  safe.error_code = task.error_code;
  safe.created_at = task.created_at;
  safe.updated_at = task.updated_at;
  safe.unread = task.unread;
  safe.pinned = task.pinned;
  if (task.diagnostics) {
    const HelpMeDoTaskDiagnostics& d = *task.diagnostics;
    safe.diagnostics = SafeHelpMeDoTaskDiagnostics{d.intent,     d.primary_material, d.skill_hint,
                                                   d.preferred_result, d.needs_card, d.execution_path};
  }
  return safe;
}

namespace help_me_do_task_manager {

std::vector<std::string> material_kinds_labels(const std::vector<MaterialKind>& materials) {
  std::vector<std::string> labels;
  labels.reserve(materials.size());
  for (MaterialKind material : materials) {
    labels.emplace_back(common::to_word(material));
  }
  return labels;
}

}  // namespace help_me_do_task_manager

}  // namespace talvoro::core
