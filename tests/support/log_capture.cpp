/*
 * Points the program's log sink at a list in this object and sets an empty sink when the object
 * ends. One mutex guards the list, and readers get copies, so lines may arrive from other threads
 * while a test reads.
 */
#include "support/log_capture.hpp"

#include <algorithm>

#include "common/log.hpp"

namespace talvoro::testing {

LogCapture::LogCapture() {
  common::log::set_sink([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() { common::log::set_sink({}); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Compares whole lines: "saved 3" is not found by "saved".
bool LogCapture::contains(std::string_view line) const {
  std::lock_guard lock(mutex_);
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

std::vector<std::string> LogCapture::with_prefix(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (std::string_view(line).starts_with(prefix)) {
      out.push_back(line);
    }
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace talvoro::testing
