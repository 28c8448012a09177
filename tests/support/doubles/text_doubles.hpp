/*
 * Declares doubles whose public fields are both the script and the record: a test fills the answer
 * fields, runs the code, then reads the lists. Methods that are const in the interface still have
 * to record, so their lists are mutable. None of these types locks its fields, so the test must
 * not touch them while another thread is calling in. Defaults are chosen per double: text passes
 * through unchanged, the organizer fails, and a learned-term write reports an existing entry.
 */
#pragma once

// Scriptable stand-ins for routing, cleaning, rewriting, overlap trimming, recent results and the
// runtime dictionary, for runtime tests.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_service/dictionary_service.hpp"
#include "core/dictionary_service/pinyin_table.hpp"
#include "core/organizer/organizer.hpp"
#include "core/overlap_dedup/overlap_dedup.hpp"
#include "core/result_center/result_center.hpp"
#include "core/router/context_router.hpp"
#include "core/rule_engine/rule_engine.hpp"
#include "core/user_dictionary_service/user_dictionary_service.hpp"

namespace talvoro::testing {

// Gives the same decision for any focus; the focus is only recorded, so a test that needs another
// route must change decision between calls.
class FakeContextRouter final : public core::ContextRouter {
 public:
  core::RouteDecision route(const core::FocusSnapshot& focus) const override;

  // The braces value-initialize the decision, so a test that scripts nothing gets a defined value,
  // not leftover memory.
  core::RouteDecision decision{};
  mutable std::vector<core::FocusSnapshot> routed;
};

// Answers `cleaned` when set, else the text unchanged.
class FakeRuleEngine final : public core::RuleEngine {
 public:
  std::string clean_short_press(std::string_view text) const override;

  // Holds for each call until reset, whatever text is passed in.
  std::optional<std::string> cleaned;
};

// Both entry points return the same next_result and log to the same list. No timer runs here: a
// timeout is recorded, not waited for, so a test of expiry has to script the error itself.
class FakeOrganizer final : public core::Organizer {
 public:
  // Owns the request and URL, which are moved in from the coroutine's parameters, so an entry
  // stays readable after the run is over.
  struct Call {
    core::RewriteIntent request;
    std::string base_url;
    std::optional<std::uint64_t> timeout_ms;  // absent for `organize`
    // Set to true for organize, which takes no such argument.
    bool retry_allowed;
  };

  boost::asio::awaitable<core::OrganizeResult> organize(core::RewriteIntent request, std::string base_url) override;
  boost::asio::awaitable<core::OrganizeResult> organize_with_timeout(core::RewriteIntent request, std::string base_url,
                                                                     std::uint64_t timeout_ms,
                                                                     bool retry_allowed) override;

  // Starts as an error, so a test that expects rewritten text must set a result first. It is
  // copied out, so it also answers later calls.
  core::OrganizeResult next_result = std::unexpected(std::string("ERR_LLM_003: 代理服务不可达"));
  // Filled when the coroutine starts to run, not when the method is called, so an awaitable that
  // is dropped unawaited leaves no entry.
  std::vector<Call> calls;
};

// Leaves every text as it is and records what it was asked.
class FakeOverlapDedup final : public core::OverlapDedup {
 public:
  std::string trim_overlap(std::string_view before_caret, std::string_view text) const override;
  std::string trim_tail_overlap(std::string_view text, std::string_view after_caret) const override;
  std::string polish_context_boundaries(std::optional<std::string_view> before_caret, std::string_view text,
                                        std::optional<std::string_view> after_caret) const override;
  std::string polish_terminal_punctuation_for_injection(std::string_view text, bool insert_fragment) const override;

  // Holds method names only; the texts passed in are not kept.
  mutable std::vector<std::string> steps;
};

// Keeps results in memory with no limit on their number and no expiry; an entry leaves by
// delete_result or clear, or when the test edits the list.
class FakeResultCenter final : public core::ResultCenter {
 public:
  std::optional<core::RecentTextResult> add_text_result(std::optional<std::string> task_id, std::string trace_id,
                                                        std::optional<std::string> instruction, std::string text,
                                                        std::optional<std::string> provider,
                                                        std::optional<std::string> source_label) override;
  // Over `added`, in the order of adding.
  std::optional<core::RecentTextResult> get(std::string_view result_id) const override;
  std::vector<core::SafeRecentTextResult> list_safe() const override;
  bool delete_result(std::string_view result_id) override;
  // Returns how many results were removed, 0 when there were none.
  std::size_t clear() override;

  // Its size also feeds the next id, so entries a test puts in by hand shift the numbering: with
  // two present, the next added result is hmd-result-3.
  std::vector<core::RecentTextResult> added;
};

// Does not filter by domain: the same hotwords and aliases answer each one, and domains_asked
// shows which were requested.
class FakeDictionaryService final : public core::DictionaryService {
 public:
  std::vector<core::Hotword> hotwords_for_domain(core::Domain domain) const override;
  std::optional<core::AliasApplication> apply_aliases_for_domain_guarded(core::Domain domain,
                                                                         std::string_view text) const override;

  std::vector<core::Hotword> hotwords;
  // Absent by default, which callers receive as no alias application at all.
  std::optional<core::AliasApplication> aliases;
  mutable std::vector<core::Domain> domains_asked;
};

// Answers every learned-term write with `answer`, or throws when `write_throws`; records the writes. The
// page's edits are not scripted and fail.
class FakeUserDictionaryService final : public core::UserDictionaryService {
 public:
  std::expected<std::vector<core::UserDictionaryEntry>, std::string> list_entries_blocking() override;
  std::expected<core::UserDictionaryEntry, std::string> add_entry_blocking(core::UserDictionaryEntryInput) override;
  std::expected<core::UserDictionaryEntry, std::string> update_entry_blocking(std::int64_t,
                                                                              core::UserDictionaryEntryInput) override;
  std::expected<bool, std::string> delete_entry_blocking(std::int64_t) override;
  std::expected<core::UserDictionaryEntry, std::string> set_entry_enabled_blocking(std::int64_t, bool) override;
  std::expected<bool, std::string> undo_auto_entry_blocking(std::int64_t) override;
  std::expected<void, std::string> refresh_runtime_blocking() override;
  std::expected<core::AutoDictionaryWriteResult, std::string> add_auto_entry_blocking(std::string_view term,
                                                                                     std::string_view alias) override;

  // Starts as a success value, not an error. Setting an unexpected string scripts a reported
  // failure, while write_throws scripts an exception, which takes precedence over this field.
  std::expected<core::AutoDictionaryWriteResult, std::string> answer = core::auto_dictionary_write::AlreadyExists{};
  bool write_throws = false;
  std::vector<std::pair<std::string, std::string>> writes;  // (term, alias)
};

// A pinyin table with only the readings a test gives it.
class FakePinyinTable final : public core::PinyinTable {
 public:
  FakePinyinTable() = default;
  // The pair type is the map's own element type, so the list goes straight into the map. In the
  // initializer the outer name is the member and the inner one the parameter.
  FakePinyinTable(std::initializer_list<std::pair<const char32_t, std::string>> readings) : readings(readings) {}

  std::string_view syllable(char32_t c) const override;

  // Public, so readings can be added after construction; changing or erasing one ends the views
  // syllable gave out for it.
  std::map<char32_t, std::string> readings;
};

}  // namespace talvoro::testing
