// Redaction of what telemetry writes: free text that may hold what the user said never reaches the
// files or the rows.

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "core/task_coordinator/task_archive.hpp"
#include "core/telemetry_service/telemetry_service.hpp"

namespace talvoro::core {
namespace {

// Both ends are inclusive. Characters outside this range, such as kana, Latin letters and
// full-width punctuation, end a run.
constexpr char32_t kFirstUnifiedIdeograph = U'\u4E00';
constexpr char32_t kLastUnifiedIdeograph = U'\u9FFF';

constexpr std::string_view kRedactedResult = "redacted_result";

// Outcome words the runtime itself writes: none of them carries user text.
constexpr std::array<std::string_view, 9> kKeptResults{
    archive_result::kSuccess,
    archive_result::kWaitingInsert,
    kRedactedResult,
    "failed:CANCELED",
    archive_result::kHelpMeDoDispatched,
    archive_result::kLongOrganizeResultCard,
    archive_result::kLongTextToResultCard,
    archive_result::kInjectFallbackResultCard,
    archive_result::kResumeInjectFailedCopied,
};

constexpr std::string_view kFailedErrorPrefix = "failed:ERR_";

bool is_error_code_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// A result passes by an exact match with the list or by the error-code shape:
// "failed:ERR_TIMEOUT_2" is kept, while "failed:ERR_timeout" is not, because lower-case letters
// could be free text.
bool is_kept_result(std::string_view result) {
  if (std::ranges::find(kKeptResults, result) != kKeptResults.end()) {
    return true;
  }
  return result.starts_with(kFailedErrorPrefix) &&
         std::ranges::all_of(result.substr(kFailedErrorPrefix.size()), is_error_code_char);
}

}  // namespace

std::string TelemetryService::sanitize_error_message(std::string_view message) {
  std::size_t chars = 0;
  std::size_t run = 0;
  std::size_t longest_run = 0;
  // Counts code points, not bytes, in a single pass. Twenty ideographs, a comma and twenty more
  // give a longest run of 20, since the comma resets `run`.
  for (const char32_t c : common::utf8::CodePoints(message)) {
    ++chars;
    run = (c >= kFirstUnifiedIdeograph && c <= kLastUnifiedIdeograph) ? run + 1 : 0;
    longest_run = std::max(longest_run, run);
  }
  // Both limits are inclusive: 240 characters with a run of 23 are kept, while 241 characters
  // become "redacted_message len=241". The length is all that survives of a redacted message.
  if (chars > kMaxKeptMessageChars || longest_run > kMaxKeptIdeographRun) {
    return fmt::format("redacted_message len={}", chars);
  }
  return std::string(message);
}

PerfTrace TelemetryService::sanitize_perf_trace(PerfTrace trace) {
  if (!is_kept_result(trace.result)) {
    trace.result = std::string(kRedactedResult);
  }
  return trace;
}

}  // namespace talvoro::core
