#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::testing {

// Collects the program's log lines for the lifetime of the object instead of writing them to standard
// error. One capture at a time.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view line) const;
  // Lines that start with `prefix`, in order.
  std::vector<std::string> with_prefix(std::string_view prefix) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace talvoro::testing
