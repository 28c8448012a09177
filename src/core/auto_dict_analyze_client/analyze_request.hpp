#pragma once

#include <optional>
#include <string>

#include "common/json.hpp"

namespace talvoro::core {

// What the analysis service is asked about one edited insertion.
struct AnalyzeRequest {
  std::string trace_id{};
  std::string app_name{};
  std::string window_title{};
  std::string original_inserted_text{};
  std::string current_input_text{};
  std::optional<std::string> cursor_before{};
  std::optional<std::string> cursor_after{};
  std::string trigger_reason{};  // "keyboard_send_intent" or "quillora_send_action"

  bool operator==(const AnalyzeRequest&) const = default;
};

// Keys in declaration order; an unknown cursor text is left out.
common::json::Json to_json(const AnalyzeRequest& request);

}  // namespace talvoro::core
