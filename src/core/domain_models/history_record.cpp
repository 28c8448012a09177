/*
 * Reduces a stored history row to the form the pages may see and writes that form as JSON. The
 * conversion consumes the full record, derives a text flag and a short preview from the final
 * text, and carries over only the listed fields. The JSON step accepts only the reduced type, so
 * the full texts cannot slip into its output.
 */
#include "core/domain_models/history_record.hpp"

#include <utility>

#include "common/utf8.hpp"

namespace talvoro::core {
namespace {

std::optional<std::string> text_preview_of(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  // Counts characters, not bytes: 200 three-byte characters make 600 bytes and still come back
  // whole, while 201 characters become the first 200 plus "…".
  if (common::utf8::char_count(text) <= kHistoryPreviewChars) {
    return text;
  }
  std::string preview(common::utf8::take_chars(text, kHistoryPreviewChars));
  preview += "…";
  return preview;
}

}  // namespace

SafeHistoryRecord SafeHistoryRecord::from(HistoryRecord record) {
  // An absent text becomes an empty one here, so both give a false flag and no preview.
  const std::string final_text = std::move(record.final_text).value_or(std::string{});
  SafeHistoryRecord safe;
  safe.id = record.id;
  safe.trace_id = std::move(record.trace_id);
  safe.task_id = std::move(record.task_id);
  safe.press_type = record.press_type;
  safe.domain = record.domain;
  safe.scene = record.scene;
  safe.style = record.style;
  safe.prompt_version = std::move(record.prompt_version);
  safe.duration_ms = record.duration_ms;
  safe.output_chars = record.output_chars;
  safe.status = record.status;
  safe.error_code = std::move(record.error_code);
  safe.created_at = std::move(record.created_at);
  safe.has_text = !final_text.empty();
  safe.text_preview = text_preview_of(final_text);
  return safe;
}

common::json::Json to_json(const SafeHistoryRecord& record) {
  using common::json::optional_json;
  using common::json::optional_word_json;
  common::json::Json out;
  out["id"] = optional_json(record.id);
  out["trace_id"] = record.trace_id;
  out["task_id"] = record.task_id;
  out["press_type"] = common::json::word_json(record.press_type);
  out["domain"] = optional_word_json(record.domain);
  out["scene"] = optional_word_json(record.scene);
  out["style"] = optional_word_json(record.style);
  out["prompt_version"] = optional_json(record.prompt_version);
  out["duration_ms"] = optional_json(record.duration_ms);
  out["output_chars"] = optional_json(record.output_chars);
  out["status"] = common::json::word_json(record.status);
  out["error_code"] = optional_json(record.error_code);
  out["created_at"] = optional_json(record.created_at);
  out["has_text"] = record.has_text;
  out["text_preview"] = optional_json(record.text_preview);
  return out;
}

}  // namespace talvoro::core
