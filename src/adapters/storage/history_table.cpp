// The history operations of DatabaseManager: one row per finished task, read back tolerantly, its
// texts forgotten on request or after the retention period.

#include <fmt/format.h>

#include "adapters/storage/bound_statement.hpp"
#include "adapters/storage/database_manager.hpp"
#include "adapters/storage/history_rows.hpp"
#include "common/enum_words.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"

namespace talvoro::adapters::storage {
namespace {

// The table stores enum values as their words. An absent value becomes a default SqlValue, so a
// missing domain, scene or style is not confused with a real word.
template <common::WordEnum E>
SqlValue word_or_null(const std::optional<E>& value) {
  return value ? SqlValue(common::to_word(*value)) : SqlValue();
}

// A count given by the task wins, even when it is 0. Otherwise the final text is counted in
// characters, not bytes: "你好" gives 2, though it takes 6 bytes in UTF-8. With neither, the result
// stays empty, so "unknown" is kept apart from "nothing was output". The text is counted here
// untrimmed, whereas the update by trace counts the trimmed text.
std::optional<std::uint64_t> stored_output_chars(const core::TaskArchive& archive) {
  if (archive.output_chars) {
    return *archive.output_chars;
  }
  if (archive.final_text) {
    return common::utf8::char_count(*archive.final_text);
  }
  return std::nullopt;
}

// Steps 4 and 5 of both updates by trace, under the caller's lock: the trace's missing language-model
// provider (a failure here is not worth failing the update for), then the newest row of the trace.
std::expected<std::optional<core::HistoryRecord>, std::string> finish_update_by_trace(
    sqlite::Connection& conn, std::string_view trace_id, std::optional<std::string_view> llm_provider) {
  // The statement only fills rows whose provider is still NULL, so a name recorded earlier is
  // kept.
  if (llm_provider) {
    const std::string_view provider = common::utf8::trim(*llm_provider);
    // A blank name must not be written: an empty string is not NULL, and it would stop a later
    // call from filling in the real provider.
    if (!provider.empty()) {
      (void)run_counting(conn, history_sql::kFillTraceLlmProvider, {trace_id, provider});
    }
  }
  // Several rows may share a trace, and the update touched all of them; only the one with the
  // highest id is handed back.
  return prefixed(read_first_row(conn, history_sql::kNewestOfTrace, {trace_id}, read_history_row),
                  "查询更新后的历史记录失败");
}

}  // namespace

// Writes the finished task as one row. The JSON and the route's parts are prepared before the
// connection is locked, so other users of the connection do not wait for them.
std::expected<std::int64_t, std::string> DatabaseManager::insert_history_blocking(const core::TaskArchive& archive) {
  const core::FocusSnapshot& focus = archive.focus;
  const std::string focus_json = common::json::dump(core::to_json(focus));
  // Domain and scene both come from the route, so a task that was never routed has neither.
  const std::optional<core::Domain> domain = archive.route ? std::optional(archive.route->domain) : std::nullopt;
  const std::optional<core::Scene> scene = archive.route ? std::optional(archive.route->scene) : std::nullopt;
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  // The 17 values are bound by position and must keep the order of the column list in `kInsert`.
  // Two text values swapped here would be stored in the wrong columns without an error.
  return prefixed(run_insert(**conn, history_sql::kInsert,
                             {archive.trace_id, archive.task_id, common::to_word(archive.press_type),
                              text_or_null(archive.raw_asr_text), text_or_null(archive.final_text),
                              word_or_null(domain), word_or_null(scene), word_or_null(archive.style),
                              text_or_null(archive.prompt_version), focus.app_name, focus.app_executable,
                              focus.window_title, focus_json, count_or_null(archive.duration_ms),
                              count_or_null(stored_output_chars(archive)), common::to_word(archive.status),
                              text_or_null(archive.error_code)}),
                  "插入历史记录失败");
}

// Unlike the updates by trace, the result type has no empty case that could stand for an id
// without a row.
std::expected<core::HistoryRecord, std::string> DatabaseManager::query_history_by_id_blocking(std::int64_t id) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  return prefixed(read_first_row(**conn, history_sql::kById, {id}, read_history_row),
                  fmt::format("查询历史记录 id={} 失败", id));
}

// Newest first by id, that is by order of insertion, not by `created_at`. A limit of 0 gives an
// empty list. The unsigned type matters: SQLite reads a negative LIMIT as no limit at all.
std::expected<std::vector<core::HistoryRecord>, std::string> DatabaseManager::query_recent_history_blocking(
    std::uint32_t limit) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  return list_rows(**conn, history_sql::kRecent, limit, read_history_row,
                   {.prepare_failed = "准备查询语句失败",
                    .query_failed = "查询历史记录失败",
                    .row_failed = "[database] 解析历史记录行失败"});
}

// The number of deleted rows is dropped, so deleting an id that has no row is a success and the
// call can be repeated.
std::expected<void, std::string> DatabaseManager::delete_history_blocking(std::int64_t id) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  if (auto deleted = prefixed(run_counting(**conn, history_sql::kDeleteById, {id}),
                              fmt::format("删除历史记录 id={} 失败", id));
      !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  return {};
}

// Removes whole rows, including the counts, durations and states that the two text-clearing
// operations leave in place. The result is the number of rows removed.
std::expected<std::uint64_t, std::string> DatabaseManager::delete_all_history_records_blocking() {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  return prefixed(run_counting(**conn, history_sql::kDeleteAll, {}), "清空全部历史记录失败");
}

// Empties the four text-bearing columns and keeps the rows. Since the statement skips rows where
// all four are already NULL, the result counts rows that really lost text, and a second call
// straight afterwards gives 0.
std::expected<std::uint64_t, std::string> DatabaseManager::clear_all_history_text_blocking() {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  return prefixed(run_counting(**conn, history_sql::kClearAllText, {}), "清理已保存历史正文失败");
}

// The retention becomes a date modifier: 86400 turns into '-86400 seconds', so rows created a day
// ago or earlier lose their text. With 0 the cutoff is the present moment. A row whose
// `created_at` cannot be read as a date compares as NULL and keeps its text.
std::expected<std::uint64_t, std::string> DatabaseManager::clear_expired_history_text_blocking(
    std::int64_t retention_seconds) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  return prefixed(run_counting(**conn, history_sql::kClearExpiredText, {retention_seconds}), "清理过期历史正文失败");
}

// Replaces the final text of every row of the trace and returns the newest one. An empty result is
// not an error: it means there was no usable text or no row with this trace. In both cases the
// provider is not recorded either.
std::expected<std::optional<core::HistoryRecord>, std::string> DatabaseManager::update_history_text_by_trace_blocking(
    std::string_view trace_id, std::optional<std::string_view> final_text, std::optional<std::string_view> raw_text,
    std::optional<std::string_view> llm_provider) {
  if (!final_text) {
    return std::nullopt;
  }
  const std::string_view trimmed = common::utf8::trim(*final_text);
  // Blank text is turned away before the lock is taken, so it can neither overwrite a stored text
  // nor set its count to 0.
  if (trimmed.empty()) {
    return std::nullopt;
  }
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  // The trimmed text is both stored and counted, so the two columns agree: "  abc " is stored as
  // "abc" with 3. The raw text only fills a row that has none.
  auto changed = prefixed(run_counting(**conn, history_sql::kUpdateTextByTrace,
                                       {trace_id, trimmed, text_or_null(raw_text),
                                        count_value(common::utf8::char_count(trimmed))}),
                          "更新历史正文失败");
  if (!changed) {
    return std::unexpected(std::move(changed.error()));
  }
  // SQLite counts the rows matched, even when the new values equal the old, so 0 means that the
  // trace has no row.
  if (*changed == 0) {
    return std::nullopt;
  }
  return finish_update_by_trace(**conn, trace_id, llm_provider);
}

// Changes only the character count, for output whose text is not to be stored with it. The given
// count is written as it is, 0 included.
std::expected<std::optional<core::HistoryRecord>, std::string>
DatabaseManager::update_history_output_by_trace_blocking(std::string_view trace_id, std::uint64_t output_chars,
                                                         std::optional<std::string_view> llm_provider) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  auto changed = prefixed(run_counting(**conn, history_sql::kUpdateOutputByTrace, {trace_id, count_value(output_chars)}),
                          "更新历史字数失败");
  if (!changed) {
    return std::unexpected(std::move(changed.error()));
  }
  if (*changed == 0) {
    return std::nullopt;
  }
  // `conn` is still held here, as the helper requires, so the update and the read-back happen
  // under one lock.
  return finish_update_by_trace(**conn, trace_id, llm_provider);
}

}  // namespace talvoro::adapters::storage
