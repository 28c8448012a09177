/*
 * Keeps recent text results in one locked vector, in the order they were added. Adding a result
 * trims the inputs, derives the title and preview, and stamps the id and time before taking the
 * lock, then appends and drops the oldest entries beyond the cap. Lookups and listings hand out
 * copies, so callers never hold references into the list. When the lock can't be had, each
 * operation answers as if there were nothing: no result, an empty list, false or zero.
 */
#include "core/result_center/in_memory_result_center.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/ids.hpp"
#include "common/utf8.hpp"

namespace talvoro::core {
namespace {

// Both limits count characters without the ellipsis, so a shortened title is 25 characters long
// and a shortened preview 121.
constexpr std::size_t kTitleChars = 24;
constexpr std::size_t kPreviewChars = 120;

// Blank counts as absent; anything else is kept exactly as given, spaces included.
std::optional<std::string> unless_blank(std::optional<std::string> text) {
  if (text && common::utf8::trim(*text).empty()) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

InMemoryResultCenter::InMemoryResultCenter(const common::Clock& clock) : clock_(clock) {}

std::optional<RecentTextResult> InMemoryResultCenter::add_text_result(std::optional<std::string> task_id,
                                                                      std::string trace_id,
                                                                      std::optional<std::string> instruction,
                                                                      std::string text,
                                                                      std::optional<std::string> provider,
                                                                      std::optional<std::string> source_label) {
  // Blank text is refused before an id is made or the lock is taken, so stored results always have
  // text.
  const std::string trimmed_text(common::utf8::trim(text));
  if (trimmed_text.empty()) {
    return std::nullopt;
  }
  const std::string trimmed_instruction(instruction ? common::utf8::trim(*instruction) : std::string_view());

  RecentTextResult result;
  result.result_id = "hmd-result-" + common::new_uuid_v4();
  result.task_id = std::move(task_id);
  result.trace_id = std::move(trace_id);
  // The title comes from the instruction when there is one, otherwise from the start of the text.
  // A 30-character instruction gives its first 24 characters and an ellipsis.
  result.title =
      result_center::truncate_chars(trimmed_instruction.empty() ? trimmed_text : trimmed_instruction, kTitleChars);
  result.instruction = trimmed_instruction;
  result.text_preview = result_center::truncate_chars(trimmed_text, kPreviewChars);
  result.text = trimmed_text;
  result.provider = unless_blank(std::move(provider));
  result.source_label = unless_blank(std::move(source_label));
  // This is wall-clock time, which can step back. It orders the listing but plays no part in
  // deciding which result is dropped.
  result.created_at =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();

  // Everything above works on locals, so the lock is held only for the append and the trimming of
  // the list.
  auto list = results_.lock();
  if (!list) {
    return std::nullopt;  // a poisoned list keeps nothing new; the caller then announces nothing
  }
  (*list)->push_back(result);
  // Cuts from the front, where the oldest additions are: with 21 entries the first one goes and
  // the last 20 stay. The result just appended is at the back and so always survives.
  if ((*list)->size() > kMaxResults) {
    (*list)->erase((*list)->begin(), (*list)->end() - static_cast<std::ptrdiff_t>(kMaxResults));
  }
  return result;
}

std::optional<RecentTextResult> InMemoryResultCenter::get(std::string_view result_id) const {
  auto list = results_.lock();
  if (!list) {
    return std::nullopt;
  }
  const auto found = std::find_if((*list)->begin(), (*list)->end(),
                                  [result_id](const RecentTextResult& result) { return result.result_id == result_id; });
  if (found == (*list)->end()) {
    return std::nullopt;
  }
  return *found;
}

std::vector<SafeRecentTextResult> InMemoryResultCenter::list_safe() const {
  std::vector<RecentTextResult> copy;
  // The lock is released at the end of this block; sorting and conversion work on the copy and
  // don't hold up other threads. With a poisoned lock the copy stays empty and so does the
  // listing.
  if (auto list = results_.lock()) {
    copy = **list;
  }
  // Newest first by creation time; equal stamps keep their order of adding.
  std::stable_sort(copy.begin(), copy.end(),
                   [](const RecentTextResult& a, const RecentTextResult& b) { return a.created_at > b.created_at; });
  std::vector<SafeRecentTextResult> out;
  out.reserve(copy.size());
  for (const RecentTextResult& result : copy) {
    // Each entry is reduced to its page form here, so the full text doesn't leave through the
    // listing.
    out.push_back(SafeRecentTextResult::from(result));
  }
  return out;
}

bool InMemoryResultCenter::delete_result(std::string_view result_id) {
  auto list = results_.lock();
  if (!list) {
    return false;
  }
  // `erase_if` returns the number of removed entries, so an unknown id gives false.
  return std::erase_if(**list, [result_id](const RecentTextResult& result) { return result.result_id == result_id; }) >
         0;
}

std::size_t InMemoryResultCenter::clear() {
  auto list = results_.lock();
  if (!list) {
    return 0;
  }
  // Swaps in an empty vector and counts the old one, so the count and the removal can't disagree.
  return std::exchange(**list, {}).size();
}

}  // namespace talvoro::core
