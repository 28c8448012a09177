/*
 * Answers history operations without a database: each call first adds its operation's name to
 * `calls`, then returns either an answer the test set or a fixed success. Arguments are ignored
 * except for the retention period, which is recorded, so a test can check which operations were
 * asked for and in what order, but not which rows they named.
 */
#include "support/doubles/history_doubles.hpp"

#include <utility>

namespace talvoro::testing {

std::expected<std::int64_t, std::string> FakeHistoryStore::insert_history_blocking(const core::TaskArchive&) {
  calls.emplace_back("insert_history");
  // Queued answers are used up from the front before `insert_result` takes over: with an error and
  // 7 queued and `insert_result` at 1, three inserts give the error, 7 and 1.
  if (!first_insert_results.empty()) {
    auto answer = std::move(first_insert_results.front());
    first_insert_results.pop_front();
    return answer;
  }
  return insert_result;
}

std::expected<core::HistoryRecord, std::string> FakeHistoryStore::query_history_by_id_blocking(std::int64_t) {
  calls.emplace_back("query_history_by_id");
  // The preset record comes back whatever id was asked for, so its own id can differ from the
  // request.
  return query_result;
}

std::expected<std::vector<core::HistoryRecord>, std::string> FakeHistoryStore::query_recent_history_blocking(
    std::uint32_t) {
  calls.emplace_back("query_recent_history");
  return std::vector<core::HistoryRecord>{};
}

std::expected<void, std::string> FakeHistoryStore::delete_history_blocking(std::int64_t) {
  calls.emplace_back("delete_history");
  return {};
}

std::expected<std::uint64_t, std::string> FakeHistoryStore::delete_all_history_records_blocking() {
  calls.emplace_back("delete_all_history_records");
  return 0;
}

std::expected<std::uint64_t, std::string> FakeHistoryStore::clear_all_history_text_blocking() {
  calls.emplace_back("clear_all_history_text");
  return 0;
}

std::expected<std::uint64_t, std::string> FakeHistoryStore::clear_expired_history_text_blocking(
    std::int64_t retention_seconds) {
  calls.emplace_back("clear_expired_history_text");
  retention_seconds_asked.push_back(retention_seconds);
  return clear_expired_result;
}

std::expected<std::optional<core::HistoryRecord>, std::string> FakeHistoryStore::update_history_text_by_trace_blocking(
    std::string_view, std::optional<std::string_view>, std::optional<std::string_view>,
    std::optional<std::string_view>) {
  calls.emplace_back("update_history_text_by_trace");
  // Unless a test sets it, this is a success that holds no record, which callers must tell apart
  // from an error.
  return update_result;
}

std::expected<std::optional<core::HistoryRecord>, std::string>
FakeHistoryStore::update_history_output_by_trace_blocking(std::string_view, std::uint64_t,
                                                          std::optional<std::string_view>) {
  calls.emplace_back("update_history_output_by_trace");
  return update_result;
}

}  // namespace talvoro::testing
