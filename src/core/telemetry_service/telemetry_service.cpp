/*
 * Writes telemetry as JSON lines and, when a store is present, as database rows too. The recording
 * methods redact error messages and trace results before either destination gets them, while audio
 * records go straight to their own append function. Error and trace lines share one logged append,
 * so a failing file shows in the log and the caller carries on. The line is attempted before the
 * store is called, so a database failure does not cost the line. The catalogue is read without a
 * lock and must be installed before other threads use the service.
 */
#include "core/telemetry_service/telemetry_service.hpp"

#include <utility>

#include "common/json.hpp"
#include "common/log.hpp"
#include "common/private_files.hpp"
#include "core/telemetry_service/json_lines_file.hpp"
#include "core/telemetry_service/telemetry_files.hpp"

namespace talvoro::core {

namespace json = common::json;

namespace {

constexpr std::string_view kNoDatabaseText = "TelemetryService 未配置 DB";

// Invalid UTF-8 is repaired by the writer, so serialising cannot fail; only the file can. Of the lines a
// lock held elsewhere drops, the first is said and the others are counted, in the line of the first one
// that gets through again. True when the line was written.
bool append_logged(const common::PrivateFolder& folder, std::string_view name, const json::Json& line) {
  const auto appended = append_json_line_text(folder, name, json::dump(line));
  if (!appended) {
    // Only a repeat of the same lock-out stays quiet: a file held through 50 appends gives one
    // failure line here, not 50.
    if (appended.error().locked_out != LockedOutLine::Again) {
      common::log::write("[telemetry] 写入 {} 失败: {}", (folder.path() / name).string(), appended.error().message);
    }
    return false;
  }
  // The count includes the line already reported as the first one dropped, so 50 lost lines are
  // reported as 50.
  if (appended->dropped_before > 0) {
    common::log::write("[telemetry] {} 已可写入，被其他进程锁住期间丢弃 {} 行", (folder.path() / name).string(),
                       appended->dropped_before);
  }
  return true;
}

// Keys in alphabetical order, as the error log has always written them.
json::Json known_code_line(const ErrorLog& error, const ErrorDefinition& definition, std::string sanitized_message,
                           const common::Clock& clock) {
  // One reading serves both the time and its offset; two readings could fall on either side of an
  // offset change and disagree.
  const auto now = clock.now();
  json::Json line;
  line["category"] = definition.category;
  line["code"] = error.error_code;
  line["default_action"] = definition.default_action;
  line["message"] = std::move(sanitized_message);
  line["severity"] = definition.severity;
  line["stage"] = error.stage;
  line["task_id"] = json::optional_json(error.task_id);
  line["timestamp"] = common::format_rfc3339_auto_precision(now, clock.utc_offset_at(now));
  line["trace_id"] = json::optional_json(error.trace_id);
  line["user_message"] = definition.user_message;
  return line;
}

}  // namespace

// Only the clock's address is kept, so the clock must outlive the service. A null `database` is
// valid and means files only.
TelemetryService::TelemetryService(common::PrivateFolder log_dir, std::shared_ptr<TelemetryStore> database,
                                   const common::Clock& clock)
    : log_dir_(std::move(log_dir)), database_(std::move(database)), clock_(&clock) {
  // A folder that cannot be made, or made private, is said once here; one that is missing shows again in
  // the failure line of every later append.
  if (auto created = common::create_private_directory(log_dir_); !created) {
    // A refused folder ends the set-up here. After another failure the files are still gone
    // through, because the folder may exist and only have failed to become private.
    if (created.error().refused) {
      common::log::write("[telemetry] ⚠ 遥测目录 {} 不可用，不写入: {}", log_dir_.path().string(), created.error().message);
      return;
    }
    common::log::write("[telemetry] ⚠ 遥测目录 {} 准备失败: {}", log_dir_.path().string(), created.error().message);
  }
  for (const std::string_view name : {kErrorLogFileName, kPerfTraceFileName, kAudioPipelineFileName}) {
    // Failures other than a refusal are passed over here without a log line.
    if (auto restricted = common::restrict_to_owner(log_dir_, name); !restricted && restricted.error().refused) {
      common::log::write("[telemetry] ⚠ {} 不可用，不写入: {}", (log_dir_.path() / name).string(),
                         restricted.error().message);
    }
  }
}

void TelemetryService::set_error_codes(ErrorCatalogue error_codes) {
  // The size is read before the move, which leaves `error_codes` in an unspecified state.
  common::log::write("[telemetry] 已加载 {} 条错误码定义", error_codes.size());
  error_codes_ = std::move(error_codes);
}

void TelemetryService::record_error(const ErrorLog& error) const {
  std::string message = sanitize_error_message(error.message);
  const auto definition = error_codes_.find(error.error_code);
  if (definition != error_codes_.end()) {
    append_logged(log_dir_, kErrorLogFileName, known_code_line(error, definition->second, std::move(message), *clock_));
    return;
  }
  // The copy exists so that the message can be replaced: handing `error` itself to `to_json` would
  // write the raw text.
  ErrorLog redacted = error;
  redacted.message = std::move(message);
  append_logged(log_dir_, kErrorLogFileName, to_json(redacted));
}

void TelemetryService::record_error_blocking(const ErrorLog& error) const {
  // Starts as the row for an unknown code, with severity "error" and no details; a catalogue entry
  // then overrides the severity and fills the details.
  NewErrorLogRow row{.trace_id = error.trace_id,
                     .task_id = error.task_id,
                     .error_code = error.error_code,
                     .stage = error.stage,
                     .severity = "error",
                     .message = sanitize_error_message(error.message)};
  if (const auto definition = error_codes_.find(error.error_code); definition != error_codes_.end()) {
    row.severity = definition->second.severity;
    json::Json details;
    details["category"] = definition->second.category;
    details["default_action"] = definition->second.default_action;
    details["user_message"] = definition->second.user_message;
    row.details_json = json::dump(details);
  }
  // Gets the original `error`, since `record_error` redacts for itself. It runs before the
  // database check, so the line does not depend on a store.
  record_error(error);
  if (!database_) {
    return;
  }
  if (auto id = database_->insert_error_log_blocking(row); id) {
    common::log::write("[telemetry] error_log 写入成功: id={}, code={}", *id, row.error_code);
  } else {
    common::log::write("[telemetry] error_log DB 写入失败: {}", id.error());
  }
}

RecordedTrace TelemetryService::record_trace_from_archive_blocking(const TaskArchive& archive) const {
  TaskArchive redacted = archive;
  // The line and the insert both take the trace from this copy, so neither is given the raw
  // result.
  redacted.perf = sanitize_perf_trace(archive.perf);
  // `row` starts as the "no database" error, which makes the early return below a complete answer.
  RecordedTrace recorded{.line_written = append_logged(log_dir_, kPerfTraceFileName, to_json(redacted.perf)),
                         .row = std::unexpected(std::string(kNoDatabaseText))};
  if (!database_) {
    return recorded;
  }
  auto id = database_->insert_perf_trace_from_archive_blocking(redacted);
  if (!id) {
    recorded.row = std::unexpected(std::move(id.error()));
    return recorded;
  }
  // The insert yields only an id, so the row is read back. If that read fails, `row` holds an
  // error although the insert succeeded.
  recorded.row = database_->query_debug_trace_by_id_blocking(*id);
  return recorded;
}

std::expected<std::vector<DebugTraceRow>, std::string> TelemetryService::query_debug_traces_blocking(
    std::uint32_t limit) const {
  if (!database_) {
    return std::unexpected(std::string(kNoDatabaseText));
  }
  return database_->query_debug_traces_blocking(limit);
}

void TelemetryService::record_audio_pipeline(const AudioPipelineRecord& record) const {
  append_audio_pipeline_record_in(log_dir_, record);
}

void TelemetryService::append_json_line(const common::PrivateFolder& folder, const PerfTrace& trace) {
  append_logged(folder, kPerfTraceFileName, to_json(trace));
}

}  // namespace talvoro::core
