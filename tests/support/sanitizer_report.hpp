#pragma once

// What a sanitizer build needs from the programs its tests start: the sanitizer options passed on to
// them, and a report they wrote found in their output.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::testing {

// `environment` ("NAME=value" entries) with each sanitizer option variable (ASAN_OPTIONS, UBSAN_OPTIONS,
// LSAN_OPTIONS, TSAN_OPTIONS) of `parent` added that `environment` does not set itself. `parent` is
// an environment block as `environ` is: entries up to a null pointer.
std::vector<std::string> with_sanitizer_options(const std::vector<std::string>& environment,
                                                const char* const* parent);

// `environment` with `library` preloaded into the program (LD_PRELOAD). AddressSanitizer refuses to
// start a program with a library loaded before its runtime unless told it is meant: its options, the
// environment's own or else `parent`'s, get verify_asan_link_order=0.
std::vector<std::string> with_preloaded_library(const std::vector<std::string>& environment,
                                                const std::filesystem::path& library, const char* const* parent);

// The opening lines of the first sanitizer report in `output` (AddressSanitizer, LeakSanitizer,
// ThreadSanitizer or UndefinedBehaviorSanitizer), from the line that starts it; none when it holds no
// report.
std::optional<std::string> sanitizer_report(std::string_view output);

}  // namespace talvoro::testing
