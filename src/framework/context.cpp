/*
 * Reads semantic version texts and orders the results. Parsing cuts off the build part, then the
 * pre-release, and reads the three numbers from what remains; comparison goes from the numbers to
 * the pre-release identifiers and stops at the first difference.
 */
#include "framework/context.hpp"

#include <charconv>
#include <optional>
#include <tuple>
#include <vector>

#include <fmt/format.h>

namespace talvoro::framework {
namespace {

// Dots may only separate non-empty identifiers: `alpha.1` passes, while `.1`, `alpha.` and `a..b`
// are refused.
bool is_identifier_text(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                         c == '.';
    if (!allowed) {
      return false;
    }
  }
  return !text.starts_with('.') && !text.ends_with('.') && text.find("..") == std::string_view::npos;
}

// Refuses leading zeros, so `0` passes and `01` does not; a number too large for 64 bits gives
// none.
std::optional<std::uint64_t> numeric_part(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `from_chars` stops at the first other character without an error, so the end is checked too:
  // `1a` would otherwise read as 1.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Gives at least one part, even for an empty text. The parts are views into the caller's text,
// which must outlive them.
std::vector<std::string_view> dot_separated(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) {
      return parts;
    }
    text = text.substr(dot + 1);
  }
}

// Decides whether an identifier compares as a number. Unlike `numeric_part` it accepts leading
// zeros, so `007` reads as 7.
std::optional<std::uint64_t> all_digits(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    // False orders before true, so an empty `a` against `beta` compares true with false and comes
    // out greater.
    return a.empty() <=> b.empty();  // no pre-release ranks above any pre-release
  }
  const auto left = dot_separated(a);
  const auto right = dot_separated(b);
  // Compares the parts both sides have: for `rc.2` and `rc.10` the first parts are equal, then 2
  // is below 10 as a number, though not as text.
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const auto left_number = all_digits(left[i]);
    const auto right_number = all_digits(right[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (left_number && right_number) {
      order = *left_number <=> *right_number;
    } else if (left_number || right_number) {
      // A number ranks below a word, so `1` comes before `alpha`.
      order = left_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = left[i].compare(right[i]) <=> 0;
    }
    if (order != 0) {
      return order;
    }
  }
  // With all shared parts equal, the longer list ranks higher: `alpha` is below `alpha.1`.
  return left.size() <=> right.size();
}

}  // namespace

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
    return order;
  }
  return compare_pre_release(a.pre_release, b.pre_release);
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] { return std::unexpected(fmt::format("invalid semantic version `{}`", text)); };
  SemanticVersion version;
  std::string_view core = text;
  // The build part goes first because it may itself contain a dash: in `1.0.0+a-b` the dash does
  // not start a pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!is_identifier_text(version.build)) {
      return invalid();
    }
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!is_identifier_text(version.pre_release)) {
      return invalid();
    }
  }
  std::array<std::uint64_t*, 3> parts{&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto dot = core.find('.');
    const bool last = i + 1 == parts.size();
    if (last != (dot == std::string_view::npos)) {
      return invalid();
    }
    const auto number = numeric_part(core.substr(0, dot));
    if (!number) {
      return invalid();
    }
    *parts[i] = *number;
    core = last ? std::string_view() : core.substr(dot + 1);
  }
  return version;
}

}  // namespace talvoro::framework
