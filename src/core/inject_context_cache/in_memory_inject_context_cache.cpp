#include "core/inject_context_cache/in_memory_inject_context_cache.hpp"

#include <algorithm>

#include "common/unicode_case.hpp"
#include "common/utf8.hpp"
#include "core/inject_context_cache/sensitive_window.hpp"

namespace talvoro::core {

std::optional<InMemoryInjectContextCache::Key> InMemoryInjectContextCache::key_for(std::string_view app_key,
                                                                                   std::string_view window_title) {
  Key key{common::unicode::to_lower(common::utf8::trim(app_key)), std::string(common::utf8::trim(window_title))};
  if (key.first.empty() || key.second.empty() || is_sensitive_window(key.first, key.second)) {
    return std::nullopt;
  }
  return key;
}

void InMemoryInjectContextCache::push(std::string_view app_key, std::string_view window_title, std::string_view text) {
  auto key = key_for(app_key, window_title);
  if (!key || common::utf8::trim(text).empty()) {
    return;
  }
  entries_.insert_or_assign(std::move(*key),
                            Entry{std::string(common::utf8::take_last_chars(text, kMaxChars)), clock_.steady_now()});
  while (entries_.size() > kMaxEntries) {
    const auto oldest = std::ranges::min_element(
        entries_, [](const auto& a, const auto& b) { return a.second.stored_at < b.second.stored_at; });
    entries_.erase(oldest);
  }
}

std::optional<std::string> InMemoryInjectContextCache::get(std::string_view app_key,
                                                           std::string_view window_title) const {
  const auto key = key_for(app_key, window_title);
  if (!key) {
    return std::nullopt;
  }
  const auto found = entries_.find(*key);
  if (found == entries_.end()) {
    return std::nullopt;
  }
  // Whole seconds: an entry 300.5 s old is still served, one 301 s old is not.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_.steady_now() - found->second.stored_at);
  if (age > kMaxAge) {
    return std::nullopt;
  }
  return found->second.text;
}

}  // namespace talvoro::core
