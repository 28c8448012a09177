/*
 * Converts stored results into the reduced form for the pages and writes both forms as JSON. The
 * reduced form replaces the title with a fixed one, leaves out the instruction, and carries a
 * length and a preview in place of the full text. The shortening helper here also serves the code
 * that builds the stored title and preview.
 */
#include "core/result_center/recent_text_result.hpp"

#include "common/utf8.hpp"

namespace talvoro::core {
namespace {

// The stored title quotes the instruction or the text, so the pages get this constant instead.
constexpr std::string_view kSafeTitle = "结果已生成";
constexpr std::size_t kSafePreviewChars = 200;

}  // namespace

SafeRecentTextResult SafeRecentTextResult::from(const RecentTextResult& result) {
  SafeRecentTextResult safe;
  safe.result_id = result.result_id;
  safe.task_id = result.task_id;
  safe.trace_id = result.trace_id;
  safe.title = std::string(kSafeTitle);
  safe.has_text = !result.text.empty();
  // Counts characters of the full text, not bytes, so the pages can show the real length even when
  // the preview is cut.
  safe.text_chars = common::utf8::char_count(result.text);
  if (safe.has_text) {
    // Cut afresh from the full text, because the stored preview ends at 120 characters and this
    // one may reach 200. An empty text leaves the field absent rather than blank.
    safe.text_preview = result_center::truncate_chars(result.text, kSafePreviewChars);
  }
  safe.provider = result.provider;
  safe.source_label = result.source_label;
  safe.created_at = result.created_at;
  return safe;
}

// Contains the full text and the instruction, so use the other overload for anything meant for the
// pages.
common::json::Json to_json(const RecentTextResult& result) {
  using common::json::optional_json;
  return common::json::Json{{"result_id", result.result_id},
                            {"task_id", optional_json(result.task_id)},
                            {"trace_id", result.trace_id},
                            {"title", result.title},
                            {"instruction", result.instruction},
                            {"text", result.text},
                            {"text_preview", result.text_preview},
                            {"provider", optional_json(result.provider)},
                            {"source_label", optional_json(result.source_label)},
                            {"created_at", result.created_at}};
}

// An absent preview is written as null, so the key is present either way.
common::json::Json to_json(const SafeRecentTextResult& result) {
  using common::json::optional_json;
  return common::json::Json{{"result_id", result.result_id},
                            {"task_id", optional_json(result.task_id)},
                            {"trace_id", result.trace_id},
                            {"title", result.title},
                            {"has_text", result.has_text},
                            {"text_chars", result.text_chars},
                            {"text_preview", optional_json(result.text_preview)},
                            {"provider", optional_json(result.provider)},
                            {"source_label", optional_json(result.source_label)},
                            {"created_at", result.created_at}};
}

namespace result_center {

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  const std::string_view head = common::utf8::take_chars(text, max_chars);
  // Equal byte sizes mean nothing was cut, so no ellipsis is added. With a limit of 3, "abc" comes
  // back unchanged and "abcd" becomes "abc…", one character more than the limit.
  if (head.size() == text.size()) {
    return std::string(text);
  }
  std::string out(head);
  out += "\u2026";
  return out;
}

}  // namespace result_center

}  // namespace talvoro::core
