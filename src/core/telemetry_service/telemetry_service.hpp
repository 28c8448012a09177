#pragma once

// Local diagnostics: one JSON line per recorded error, per finished task's timing trace and per
// streaming recognition's audio statistics, in the telemetry folder beside the database; with a
// database also the error and trace rows. Error messages and trace results are redacted first, so
// that recognised text and other free text reach neither the files nor the rows. Nothing is sent
// anywhere.
//
// Built once at start-up, given the error-code catalogue, then shared read-only: any thread may call
// it without a lock. File failures are logged and never reach the callers.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/private_files.hpp"
#include "core/domain_models/debug_trace_row.hpp"
#include "core/domain_models/error_definition.hpp"
#include "core/domain_models/error_log.hpp"
#include "core/domain_models/perf_trace.hpp"
#include "core/telemetry_service/audio_pipeline_record.hpp"
#include "core/telemetry_service/telemetry_store.hpp"

namespace talvoro::core {

// Longest message kept as it is, in characters.
inline constexpr std::size_t kMaxKeptMessageChars = 240;
// Longest run of CJK unified ideographs (U+4E00…U+9FFF) a kept message may hold: a longer run is most
// likely dictated text.
inline constexpr std::size_t kMaxKeptIdeographRun = 23;

// Where a finished task's timing trace went: its line, its row, both or neither.
struct RecordedTrace {
  bool line_written = false;  // its line reached "perf_traces.jsonl"
  std::expected<DebugTraceRow, std::string> row;  // its row as stored, or why there is none
};

class TelemetryService {
 public:
  // Creates `log_dir` with any missing parents and tightens the files an earlier run left (see
  // common::create_private_directory). A folder or file refused there is logged, and so is a folder
  // that could not be made or made private; any failure shows again at each append, and the file is
  // then not written.
  explicit TelemetryService(common::PrivateFolder log_dir, std::shared_ptr<TelemetryStore> database = nullptr,
                            const common::Clock& clock = common::system_clock());

  // Installs the catalogue in place of the current one. Call before the service is shared.
  void set_error_codes(ErrorCatalogue error_codes);

  // One line in "error_logs.jsonl": the catalogue's ten-key form for a known code, else the `ErrorLog`.
  void record_error(const ErrorLog& error) const;

  // The line of `record_error`, then with a database the error row (severity and details from the
  // catalogue). A failed row is logged; the caller is not told.
  void record_error_blocking(const ErrorLog& error) const;

  // Appends the redacted trace to "perf_traces.jsonl", then stores it and answers what got where: the
  // line (its failure is logged), and the stored row. Without a database the line is still written and
  // the row's error is "TelemetryService 未配置 DB".
  RecordedTrace record_trace_from_archive_blocking(const TaskArchive& archive) const;

  // The newest timing traces, at most `limit`; without a database "TelemetryService 未配置 DB".
  std::expected<std::vector<DebugTraceRow>, std::string> query_debug_traces_blocking(std::uint32_t limit) const;

  // The message, or "redacted_message len=N" when it is longer than kMaxKeptMessageChars characters
  // or holds a run of more than kMaxKeptIdeographRun ideographs.
  static std::string sanitize_error_message(std::string_view message);

  // The trace with `result` kept when it is one of the outcome words the runtime writes, else
  // "redacted_result".
  static PerfTrace sanitize_perf_trace(PerfTrace trace);

  // One line in "audio_pipeline.jsonl" of this service's folder; a failure is dropped without a word
  // (see `append_audio_pipeline_record_in`).
  void record_audio_pipeline(const AudioPipelineRecord& record) const;

  // Appends the trace as given, unredacted, to "perf_traces.jsonl" in `folder`.
  static void append_json_line(const common::PrivateFolder& folder, const PerfTrace& trace);

  const common::PrivateFolder& folder() const { return log_dir_; }

 private:
  common::PrivateFolder log_dir_;
  ErrorCatalogue error_codes_;
  std::shared_ptr<TelemetryStore> database_;
  const common::Clock* clock_;
};

}  // namespace talvoro::core
