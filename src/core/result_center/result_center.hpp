#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // The first result with exactly this id.
  virtual std::optional<RecentTextResult> get(std::string_view result_id) const = 0;
  // Every result for the pages, newest first.
  virtual std::vector<SafeRecentTextResult> list_safe() const = 0;
  // Removes every result with this id; true when one went.
  virtual bool delete_result(std::string_view result_id) = 0;
  // Removes everything; answers how many results there were.
  virtual std::size_t clear() = 0;
};

}  // namespace talvoro::core
