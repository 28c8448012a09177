#include "core/title_match/title_match.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

#include "common/siphash.hpp"
#include "common/unicode_case.hpp"
#include "common/utf8.hpp"

namespace talvoro::core::title_match {
namespace {

// A suffix this long is part of the title itself, not an application name.
constexpr std::size_t kMaxSuffixBytes = 39;

constexpr std::array<std::string_view, 3> kSeparators = {" - ", " \u2014 ", " | "};

bool is_unsaved_marker(char32_t c) {
  return c == U'*' || c == U'\u2022' || c == U'\u25C9' || c == U'\u25CF' || c == U'\u2B24';
}

bool is_trimmed(char32_t c) { return common::utf8::is_white_space(c) || is_unsaved_marker(c); }

std::string_view trim_markers(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = common::utf8::decode_at(text, begin);
    if (!is_trimmed(decoded.code_point)) {
      break;
    }
    begin += decoded.length;
  }
  std::size_t end = begin;
  for (std::size_t offset = begin; offset < text.size();) {
    const auto decoded = common::utf8::decode_at(text, offset);
    offset += decoded.length;
    if (!is_trimmed(decoded.code_point)) {
      end = offset;
    }
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string title_core(std::string_view title) {
  std::string_view core = title;
  for (std::string_view separator : kSeparators) {
    const std::size_t at = core.rfind(separator);
    if (at != std::string_view::npos && core.size() - (at + separator.size()) <= kMaxSuffixBytes) {
      core = core.substr(0, at);
    }
  }
  return common::unicode::to_lower(trim_markers(core));
}

std::string title_log_label(std::string_view title) {
  std::string bytes(title);
  bytes.push_back(static_cast<char>(0xFF));
  // SipHash-1-3 with an all-zero key over the bytes and a 0xFF terminator, so that labels stay
  // comparable with those of earlier builds.
  const auto digest = static_cast<std::uint32_t>(common::siphash::hash(1, 3, 0, 0, bytes));
  return fmt::format("len={} hash={:08x}", common::utf8::char_count(title), digest);
}

}  // namespace talvoro::core::title_match
