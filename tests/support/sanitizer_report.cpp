/*
 * Builds the environment of a program under test as a copied list of "NAME=value" entries, and
 * searches the output it leaves for a sanitizer's report. The preload variant starts from the list
 * that already has the parent's sanitizer options, then rewrites the AddressSanitizer one. The
 * search goes through the output line by line and copies from the first line that opens a report.
 */
#include "support/sanitizer_report.hpp"

#include <algorithm>
#include <array>

namespace talvoro::testing {
namespace {

constexpr std::array<std::string_view, 4> kOptionVariables{"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                                           "TSAN_OPTIONS"};

// Enough to name the fault and the frames where it happened; the whole report is in the output.
constexpr std::size_t kReportLines = 16;

// An entry without "=" is its own name, since `substr` takes an npos length as the rest.
std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// "==123==ERROR: AddressSanitizer: heap-use-after-free …", "==123==ERROR: LeakSanitizer: detected
// memory leaks", "WARNING: ThreadSanitizer: data race (pid=123)", "file.cpp:7:3: runtime error: …".
bool opens_report(std::string_view line) {
  const auto error = line.find("==ERROR: ");
  if (line.starts_with("==") && error != std::string_view::npos &&
      line.find("Sanitizer", error) != std::string_view::npos) {
    return true;
  }
  return line.starts_with("WARNING: ThreadSanitizer: ") || line.find(": runtime error: ") != std::string_view::npos;
}

}  // namespace

std::vector<std::string> with_sanitizer_options(const std::vector<std::string>& environment,
                                                const char* const* parent) {
  std::vector<std::string> out = environment;
  for (; parent != nullptr && *parent != nullptr; ++parent) {
    const std::string_view entry = *parent;
    const std::string_view name = variable_name(entry);
    const bool sanitizer_option = std::ranges::find(kOptionVariables, name) != kOptionVariables.end();
    // Only names are compared, so a variable set in `environment` wins over the parent's, even
    // with an empty value.
    const bool given = std::ranges::any_of(environment, [&](const std::string& own) { return variable_name(own) == name; });
    if (sanitizer_option && !given) {
      out.emplace_back(entry);
    }
  }
  return out;
}

std::vector<std::string> with_preloaded_library(const std::vector<std::string>& environment,
                                                const std::filesystem::path& library, const char* const* parent) {
  constexpr std::string_view kAsanOptions = "ASAN_OPTIONS";
  std::vector<std::string> out;
  std::string asan_options;
  for (const auto& entry : with_sanitizer_options(environment, parent)) {
    if (variable_name(entry) == kAsanOptions) {
      // Taken out of the list and joined below, so that one entry remains: "detect_leaks=0"
      // becomes "detect_leaks=0:verify_asan_link_order=0".
      asan_options = entry.substr(kAsanOptions.size() + 1) + ":";
    } else {
      out.push_back(entry);
    }
  }
  out.push_back("LD_PRELOAD=" + library.string());
  out.push_back(std::string(kAsanOptions) + "=" + asan_options + "verify_asan_link_order=0");
  return out;
}

std::optional<std::string> sanitizer_report(std::string_view output) {
  std::optional<std::string> report;
  std::size_t lines = 0;
  while (!output.empty() && lines < kReportLines) {
    const auto end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    // Lines before the report do not count towards the limit; from its opening line on, up to 16
    // are kept, other output among them.
    if (!report && opens_report(line)) {
      report.emplace();
    }
    if (report) {
      report->append(line).push_back('\n');
      ++lines;
    }
  }
  return report;
}

}  // namespace talvoro::testing
