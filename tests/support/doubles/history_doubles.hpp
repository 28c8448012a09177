#pragma once

// A history table whose answers a test sets, recording what it was asked; for the failure paths that
// a real database file does not produce on demand.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/history_service/history_store.hpp"

namespace talvoro::testing {

class FakeHistoryStore final : public core::HistoryStore {
 public:
  std::expected<std::int64_t, std::string> insert_history_blocking(const core::TaskArchive& archive) override;
  std::expected<core::HistoryRecord, std::string> query_history_by_id_blocking(std::int64_t id) override;
  std::expected<std::vector<core::HistoryRecord>, std::string> query_recent_history_blocking(
      std::uint32_t limit) override;
  std::expected<void, std::string> delete_history_blocking(std::int64_t id) override;
  std::expected<std::uint64_t, std::string> delete_all_history_records_blocking() override;
  std::expected<std::uint64_t, std::string> clear_all_history_text_blocking() override;
  std::expected<std::uint64_t, std::string> clear_expired_history_text_blocking(std::int64_t retention_seconds) override;
  std::expected<std::optional<core::HistoryRecord>, std::string> update_history_text_by_trace_blocking(
      std::string_view trace_id, std::optional<std::string_view> final_text, std::optional<std::string_view> raw_text,
      std::optional<std::string_view> llm_provider) override;
  std::expected<std::optional<core::HistoryRecord>, std::string> update_history_output_by_trace_blocking(
      std::string_view trace_id, std::uint64_t output_chars, std::optional<std::string_view> llm_provider) override;

  // Answers of the operations the runtime uses; the inserts answer `first_insert_results` in turn first.
  std::deque<std::expected<std::int64_t, std::string>> first_insert_results;
  std::expected<std::int64_t, std::string> insert_result = 1;
  std::expected<core::HistoryRecord, std::string> query_result = core::HistoryRecord{.id = 1};
  std::expected<std::optional<core::HistoryRecord>, std::string> update_result = std::optional<core::HistoryRecord>{};
  std::expected<std::uint64_t, std::string> clear_expired_result = 0;

  // What was asked, one entry per call: the operation's name.
  std::vector<std::string> calls;
  std::vector<std::int64_t> retention_seconds_asked;
};

}  // namespace talvoro::testing
