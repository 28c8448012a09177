#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvoro::core {

// The tail of the last text inserted per application and window, kept for five minutes for overlap
// trimming. The runtime owns one behind a mutex and passes the target focus's application name and title.
class InjectContextCache {
 public:
  virtual ~InjectContextCache() = default;

  // Keeps the text's last 200 characters; empty keys, blank texts and sensitive windows are skipped.
  virtual void push(std::string_view app_key, std::string_view window_title, std::string_view text) = 0;

  // The window's last text when pushed at most 300 s ago.
  virtual std::optional<std::string> get(std::string_view app_key, std::string_view window_title) const = 0;
};

}  // namespace talvoro::core
