#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/clock.hpp"
#include "common/guarded.hpp"
#include "core/result_center/result_center.hpp"

namespace talvoro::core {

// The result center of the application: the list behind one lock, held only for the list work.
//
// The list is kept in the order of adding, and beyond the cap the oldest added result goes. Ordering by
// `created_at` would let a wall clock stepped back (or two results in one millisecond) evict the result
// just added, which the caller would then announce while it is already gone.
class InMemoryResultCenter final : public ResultCenter {
 public:
  static constexpr std::size_t kMaxResults = 20;

  explicit InMemoryResultCenter(const common::Clock& clock = common::system_clock());

  std::optional<RecentTextResult> add_text_result(std::optional<std::string> task_id, std::string trace_id,
                                                  std::optional<std::string> instruction, std::string text,
                                                  std::optional<std::string> provider,
                                                  std::optional<std::string> source_label) override;
  std::optional<RecentTextResult> get(std::string_view result_id) const override;
  std::vector<SafeRecentTextResult> list_safe() const override;
  bool delete_result(std::string_view result_id) override;
  std::size_t clear() override;

 private:
  const common::Clock& clock_;
  mutable common::Guarded<std::vector<RecentTextResult>> results_;
};

}  // namespace talvoro::core
