/*
 * Derives the other forms of a help-me-do task: the reduced copy for the pages with its JSON, the
 * context block for the agent page, and the kind and diagnostics of a new task. The routing
 * functions read the gate's contract, and diagnostics_from stores its enum values as their wire
 * names. SafeHelpMeDoTask::from later picks a few of those diagnostics for the pages, and to_json
 * writes what it picked. Every function works on its arguments alone and changes none of them.
 */
#include "core/help_me_do_task_manager/help_me_do_task.hpp"

#include "common/utf8.hpp"

namespace talvoro::core {
namespace {

constexpr std::string_view kSafeTitle = "语音助手任务";
constexpr std::size_t kContextBlockChars = 10000;

}  // namespace

// Copies field by field, so a field added to HelpMeDoTask stays hidden from the pages until it is
// also copied here. The task's own title, its error_message and its intent_hint are left behind
// too; the title is replaced by the fixed kSafeTitle.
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
  // A kept text is counted afresh and wins over a stored count: the result "你好" gives 2 whatever
  // result_chars holds. With no text but a stored count of 120, the pages see has_result true and
  // 120. A present but empty text still counts as a result, of 0 characters.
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
    // Filled by position, so the order must follow the struct's declaration. The first four are
    // all strings, and swapping two of them would still compile.
    safe.diagnostics = SafeHelpMeDoTaskDiagnostics{d.intent,     d.primary_material, d.skill_hint,
                                                   d.preferred_result, d.needs_card, d.execution_path};
  }
  return safe;
}

common::json::Json to_json(const TaskCounters& counters) {
  return common::json::Json{{"total", counters.total}, {"running", counters.running}, {"unread", counters.unread}};
}

common::json::Json to_json(const SafeHelpMeDoTaskDiagnostics& diagnostics) {
  return common::json::Json{{"intent", diagnostics.intent},
                            {"primary_material", diagnostics.primary_material},
                            {"skill_hint", diagnostics.skill_hint},
                            {"preferred_result", diagnostics.preferred_result},
                            {"needs_card", diagnostics.needs_card},
                            {"execution_path", diagnostics.execution_path}};
}

common::json::Json to_json(const SafeHelpMeDoTask& task) {
  using common::json::optional_json;
  using common::json::word_json;
  return common::json::Json{
      {"task_id", task.task_id},
      {"trace_id", task.trace_id},
      {"kind", word_json(task.kind)},
      {"status", word_json(task.status)},
      {"source_kind", word_json(task.source_kind)},
      {"title", task.title},
      {"progress_label", optional_json(task.progress_label)},
      {"has_result", task.has_result},
      {"result_chars", optional_json(task.result_chars)},
      {"provider", optional_json(task.provider)},
      {"model", optional_json(task.model)},
      {"duration_ms", optional_json(task.duration_ms)},
      {"error_code", optional_json(task.error_code)},
      {"created_at", task.created_at},
      {"updated_at", task.updated_at},
      {"unread", task.unread},
      {"pinned", task.pinned},
      {"diagnostics", task.diagnostics ? to_json(*task.diagnostics) : common::json::Json(nullptr)}};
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

HelpMeDoContextBlock context_block_from(const TextAttachmentDto& item) {
  const std::string_view kept = common::utf8::take_chars(item.text, kContextBlockChars);
  // Also filled by position, with role before source, the reverse of TextAttachmentDto. The last
  // value compares bytes, which is enough because kept is a prefix of the text: 10001 three-byte
  // characters give 30000 < 30003, so truncated is true and chars is 10000, while exactly 10000
  // characters give false.
  return HelpMeDoContextBlock{item.id,
                              item.role,
                              item.source,
                              std::string(kept),
                              item.captured_at,
                              common::utf8::char_count(kept),
                              kept.size() < item.text.size()};
}

HelpMeDoTaskKind task_kind_for(const HelpMeDoIntentContract& contract) {
  switch (contract.intent) {
    // The one intent whose kind depends on the material: explaining an image is an analysis,
    // explaining anything else is a text task.
    case IntentKind::Explain:
      return contract.primary_material == MaterialKind::Image ? HelpMeDoTaskKind::ImageAnalysis
                                                              : HelpMeDoTaskKind::Text;
    case IntentKind::GenerateImage:
      return HelpMeDoTaskKind::ImageGeneration;
    case IntentKind::EditImage:
      return HelpMeDoTaskKind::ImageEdit;
    case IntentKind::ReviewCode:
      return HelpMeDoTaskKind::CodeReview;
    case IntentKind::Search:
      return HelpMeDoTaskKind::Search;
    // Translate, Summarize and GenerateText end here. So would a newly added intent, without a
    // compiler warning, because the default covers it.
    default:
      return HelpMeDoTaskKind::Text;
  }
}

bool is_replace_selection_candidate(const HelpMeDoIntentContract& contract) {
  const IntentKind intent = contract.intent;
  // Both conditions must hold: translating selected text qualifies, translating from another
  // material does not. For each of these intents on selected text, task_kind_for gives Text.
  return contract.primary_material == MaterialKind::SelectedText &&
         (intent == IntentKind::Translate || intent == IntentKind::Summarize || intent == IntentKind::Explain ||
          intent == IntentKind::GenerateText);
}

HelpMeDoTaskDiagnostics diagnostics_from(std::string_view raw_asr, const HelpMeDoIntentContract& contract,
                                         const HelpMeDoRequestMapping& mapping) {
  // completion_provider and completion_model stay empty here, since a new task has no answer yet.
  HelpMeDoTaskDiagnostics d;
  d.raw_asr = std::string(raw_asr);
  // Normalizing means trimming the ends; inner spacing and wording stay as in raw_asr.
  d.normalized_instruction = std::string(common::utf8::trim(raw_asr));
  d.intent = std::string(common::to_word(contract.intent));
  d.confidence = std::string(common::to_word(contract.confidence));
  d.primary_material = std::string(common::to_word(contract.primary_material));
  d.required_materials = material_kinds_labels(contract.required_materials);
  d.available_materials = material_kinds_labels(contract.available_materials);
  d.missing_materials = material_kinds_labels(contract.missing_materials);
  d.capability_status = std::string(common::to_word(contract.capability_status));
  d.decision_state = std::string(common::to_word(contract.decision_state));
  // The hint is the mapping's request_type under another name; the contract has no part in it.
  d.skill_hint = mapping.request_type;
  d.preferred_result = mapping.preferred_result;
  d.contract_id = contract.contract_id;
  d.reason_chain = contract.reason_chain;
  d.execution_path = std::string(common::to_word(contract.execution_path));
  d.needs_clarification = contract.needs_clarification;
  // The candidate test can turn the flag on but not off: a contract with needs_card false still
  // yields true for summarizing selected text, and a contract with true keeps it for any intent.
  d.needs_card = contract.needs_card || is_replace_selection_candidate(contract);
  return d;
}

}  // namespace help_me_do_task_manager

}  // namespace talvoro::core
