#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "common/clock.hpp"
#include "core/inject_context_cache/inject_context_cache.hpp"

namespace talvoro::core {

// The cache as a map from (application key, window title) to the text's tail and when it was pushed.
// No lock of its own: its owner serialises `get` and `push`.
class InMemoryInjectContextCache final : public InjectContextCache {
 public:
  static constexpr std::size_t kMaxEntries = 20;
  static constexpr std::size_t kMaxChars = 200;
  static constexpr std::chrono::seconds kMaxAge{300};

  explicit InMemoryInjectContextCache(const common::Clock& clock = common::system_clock()) : clock_(clock) {}

  void push(std::string_view app_key, std::string_view window_title, std::string_view text) override;
  std::optional<std::string> get(std::string_view app_key, std::string_view window_title) const override;

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string text;
    std::chrono::steady_clock::time_point stored_at;
  };
  using Key = std::pair<std::string, std::string>;

  // Identity trimmed and lower-cased, title trimmed; none when either is empty or the window is
  // sensitive.
  static std::optional<Key> key_for(std::string_view app_key, std::string_view window_title);

  const common::Clock& clock_;
  std::map<Key, Entry> entries_;
};

}  // namespace talvoro::core
