/*
 * Turns a help-me-do request into its JSON body and builds the text item for a captured selection.
 * The request's conversion calls those of its context and output, and the context's converts each
 * text item, so one call on a HelpMeDoRequest yields the whole tree. selected_text_attachment
 * stamps its item through utc_millis_z.
 */
#include "core/help_me_do_client/help_me_do_request.hpp"

#include <utility>

#include "common/clock.hpp"
#include "common/ids.hpp"

namespace talvoro::core {

using common::json::Json;

Json to_json(const TextAttachmentDto& item) {
  return Json{{"id", item.id},
              {"source", item.source},
              {"role", item.role},
              {"text", item.text},
              {"captured_at", item.captured_at}};
}

Json to_json(const HelpMeDoContext& context) {
  Json out = Json::object();
  if (context.app_name) {
    out["app_name"] = *context.app_name;
  }
  if (context.window_title) {
    out["window_title"] = *context.window_title;
  }
  // An engaged but empty list is still written, as "text_items": []; just an absent one drops the
  // key.
  if (context.text_items) {
    Json items = Json::array();
    for (const TextAttachmentDto& item : *context.text_items) {
      items.push_back(to_json(item));
    }
    out["text_items"] = std::move(items);
  }
  return out;
}

Json to_json(const HelpMeDoOutput& output) {
  Json out{{"preferred_result", output.preferred_result}};
  if (output.count) {
    out["count"] = *output.count;
  }
  return out;
}

Json to_json(const HelpMeDoRequest& request) {
  Json out{{"trace_id", request.trace_id}, {"task_id", request.task_id}, {"instruction", request.instruction}};
  if (request.skill_hint) {
    out["skill_hint"] = *request.skill_hint;
  }
  if (request.route_confidence) {
    out["route_confidence"] = *request.route_confidence;
  }
  if (request.route_reasons) {
    out["route_reasons"] = *request.route_reasons;
  }
  // Unlike the optional keys around it, context is written even when it holds nothing, as {}.
  out["context"] = to_json(request.context);
  if (request.output) {
    out["output"] = to_json(*request.output);
  }
  return out;
}

namespace help_me_do_client {

std::string utc_millis_z(std::chrono::system_clock::time_point at) {
  std::string text = common::format_rfc3339_millis(at, std::chrono::seconds{0});
  constexpr std::string_view kZeroOffset = "+00:00";
  // The formatter spells a zero offset in digits, so a text ending in 08:15:30.123+00:00 comes out
  // ending in 08:15:30.123Z; a text with another ending is returned as it is.
  if (text.ends_with(kZeroOffset)) {
    text.replace(text.size() - kZeroOffset.size(), kZeroOffset.size(), "Z");
  }
  return text;
}

TextAttachmentDto selected_text_attachment(std::string text, std::chrono::system_clock::time_point captured_at) {
  return TextAttachmentDto{"sel-" + common::new_uuid_v4(), "selected_text", "selected_context", std::move(text),
                           utc_millis_z(captured_at)};
}

}  // namespace help_me_do_client

}  // namespace talvoro::core
