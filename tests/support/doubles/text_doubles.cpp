/*
 * Stands in for the text steps between recognition and insertion with preset answers and plain
 * lists of what was asked. Most doubles append the call to a list and return a field unchanged, so
 * the test checks the list afterwards. The result center has real behaviour: it trims, numbers,
 * finds and removes entries in one vector. The user dictionary splits in two, with learned-term
 * writes scripted and the other operations answering an error.
 */
#include "support/doubles/text_doubles.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/utf8.hpp"

namespace talvoro::testing {

core::RouteDecision FakeContextRouter::route(const core::FocusSnapshot& focus) const {
  routed.push_back(focus);
  return decision;
}

std::string FakeRuleEngine::clean_short_press(std::string_view text) const {
  // An empty string set in cleaned is still an answer; the input comes back only when the optional
  // is absent.
  return cleaned.value_or(std::string(text));
}

boost::asio::awaitable<core::OrganizeResult> FakeOrganizer::organize(core::RewriteIntent request,
                                                                     std::string base_url) {
  // Recorded with no timeout and with retry_allowed true. Since a timed call may allow retries
  // too, the absent timeout is what tells the two apart.
  calls.push_back(Call{std::move(request), std::move(base_url), std::nullopt, true});
  co_return next_result;
}

boost::asio::awaitable<core::OrganizeResult> FakeOrganizer::organize_with_timeout(core::RewriteIntent request,
                                                                                  std::string base_url,
                                                                                  std::uint64_t timeout_ms,
                                                                                  bool retry_allowed) {
  calls.push_back(Call{std::move(request), std::move(base_url), timeout_ms, retry_allowed});
  co_return next_result;
}

std::string FakeOverlapDedup::trim_overlap(std::string_view, std::string_view text) const {
  // The four methods append to the same list, so it shows the order in which the steps ran as well
  // as which ones ran.
  steps.emplace_back("trim_overlap");
  return std::string(text);
}

std::string FakeOverlapDedup::trim_tail_overlap(std::string_view text, std::string_view) const {
  steps.emplace_back("trim_tail_overlap");
  return std::string(text);
}

std::string FakeOverlapDedup::polish_context_boundaries(std::optional<std::string_view>, std::string_view text,
                                                        std::optional<std::string_view>) const {
  steps.emplace_back("polish_context_boundaries");
  return std::string(text);
}

std::string FakeOverlapDedup::polish_terminal_punctuation_for_injection(std::string_view text, bool) const {
  steps.emplace_back("polish_terminal_punctuation_for_injection");
  return std::string(text);
}

std::optional<core::RecentTextResult> FakeResultCenter::add_text_result(std::optional<std::string> task_id,
                                                                        std::string trace_id,
                                                                        std::optional<std::string> instruction,
                                                                        std::string text,
                                                                        std::optional<std::string> provider,
                                                                        std::optional<std::string> source_label) {
  // This view points into text, so text must stay unmoved until the result has its own copy. Blank
  // text adds nothing and uses up no id.
  const std::string_view trimmed = common::utf8::trim(text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  core::RecentTextResult result;
  // Numbered from the current size: the first result is hmd-result-1, and numbering starts there
  // again after clear.
  result.result_id = "hmd-result-" + std::to_string(added.size() + 1);
  result.task_id = std::move(task_id);
  result.trace_id = std::move(trace_id);
  // An absent instruction and a blank one both end up empty. The copy is made in this statement
  // because value_or yields a temporary string that dies at its end.
  result.instruction = std::string(common::utf8::trim(instruction.value_or("")));
  result.text = std::string(trimmed);
  // Text "abc" with instruction " fix " gets the title "fix"; with a blank instruction the title
  // is "abc".
  result.title = result.instruction.empty() ? result.text : result.instruction;
  result.text_preview = result.text;
  result.provider = std::move(provider);
  result.source_label = std::move(source_label);
  // The list keeps its own copy, so changes to the returned result do not reach it.
  added.push_back(result);
  return result;
}

std::optional<core::RecentTextResult> FakeResultCenter::get(std::string_view result_id) const {
  for (const core::RecentTextResult& result : added) {
    if (result.result_id == result_id) {
      return result;
    }
  }
  return std::nullopt;
}

std::vector<core::SafeRecentTextResult> FakeResultCenter::list_safe() const {
  std::vector<core::SafeRecentTextResult> out;
  for (const core::RecentTextResult& result : added) {
    out.push_back(core::SafeRecentTextResult::from(result));
  }
  return out;
}

bool FakeResultCenter::delete_result(std::string_view result_id) {
  return std::erase_if(added, [result_id](const core::RecentTextResult& result) {
           return result.result_id == result_id;
         }) > 0;
}

// The exchange empties the list and hands back the old one, whose size is the number of results
// removed.
std::size_t FakeResultCenter::clear() { return std::exchange(added, {}).size(); }

std::vector<core::Hotword> FakeDictionaryService::hotwords_for_domain(core::Domain domain) const {
  domains_asked.push_back(domain);
  return hotwords;
}

std::optional<core::AliasApplication> FakeDictionaryService::apply_aliases_for_domain_guarded(core::Domain domain,
                                                                                             std::string_view) const {
  // Alias lookups share this list with hotword lookups, so one text that goes through both leaves
  // two entries.
  domains_asked.push_back(domain);
  return aliases;
}

namespace {

// An unexpected string converts to an expected of any value type, void included, so one helper
// serves all the unscripted methods.
std::unexpected<std::string> not_scripted() { return std::unexpected(std::string("not scripted")); }

}  // namespace

std::expected<std::vector<core::UserDictionaryEntry>, std::string> FakeUserDictionaryService::list_entries_blocking() {
  return not_scripted();
}
std::expected<core::UserDictionaryEntry, std::string> FakeUserDictionaryService::add_entry_blocking(
    core::UserDictionaryEntryInput) {
  return not_scripted();
}
std::expected<core::UserDictionaryEntry, std::string> FakeUserDictionaryService::update_entry_blocking(
    std::int64_t, core::UserDictionaryEntryInput) {
  return not_scripted();
}
std::expected<bool, std::string> FakeUserDictionaryService::delete_entry_blocking(std::int64_t) {
  return not_scripted();
}
std::expected<core::UserDictionaryEntry, std::string> FakeUserDictionaryService::set_entry_enabled_blocking(
    std::int64_t, bool) {
  return not_scripted();
}
std::expected<bool, std::string> FakeUserDictionaryService::undo_auto_entry_blocking(std::int64_t) {
  return not_scripted();
}
std::expected<void, std::string> FakeUserDictionaryService::refresh_runtime_blocking() { return not_scripted(); }

std::expected<core::AutoDictionaryWriteResult, std::string> FakeUserDictionaryService::add_auto_entry_blocking(
    std::string_view term, std::string_view alias) {
  // Recorded before the throw, so a test can see that the write was attempted even when it blew
  // up.
  writes.emplace_back(term, alias);
  if (write_throws) {
    throw std::runtime_error("dictionary write blew up");
  }
  return answer;
}

std::string_view FakePinyinTable::syllable(char32_t c) const {
  const auto it = readings.find(c);
  // The view points into the map, so it holds until that reading is changed or removed. A
  // character without a reading gives an empty view.
  return it == readings.end() ? std::string_view{} : std::string_view(it->second);
}

}  // namespace talvoro::testing
