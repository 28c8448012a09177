#pragma once

#include <optional>
#include <string>

#include "core/result_center/recent_text_result.hpp"

namespace talvoro::core {

// The recent text results the pages list. One shared instance, in memory only.
class ResultCenter {
 public:
  virtual ~ResultCenter() = default;

  // The stored result, or nothing when the text is blank after trimming. Keeps the newest 20. An
  // absent instruction counts as empty.
  virtual std::optional<RecentTextResult> add_text_result(std::optional<std::string> task_id, std::string trace_id,
                                                          std::optional<std::string> instruction, std::string text,
                                                          std::optional<std::string> provider,
                                                          std::optional<std::string> source_label) = 0;
};

}  // namespace talvoro::core
