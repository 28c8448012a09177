#pragma once

#include <string>
#include <string_view>

// Window titles are compared only through their core and logged only through their label.
namespace talvoro::core::title_match {

// The comparison key of a title: an application suffix after the last " - ", " — " or " | " (when
// that suffix is under 40 bytes) is cut, unsaved-changes markers and white space are trimmed, and
// the rest is lower-cased.
std::string title_core(std::string_view title);

// "len=<characters> hash=<8 hex digits>", so that a title can be told apart in logs without showing it.
std::string title_log_label(std::string_view title);

}  // namespace talvoro::core::title_match
