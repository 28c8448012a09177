/*
 * Decides whether a window may run an operation: allows() finds the grants filed under the exact
 * operation name and needs one that fits on its own. Glob patterns match the window label and, for
 * operations that open a URL, the address. The table has no lock, so grants must not be added
 * while another thread queries it.
 */
#include "framework/permissions.hpp"

#include <algorithm>

namespace talvoro::framework {
namespace {

// Iterative glob with one backtracking point: the last "*" seen.
bool glob_matches(std::string_view pattern, std::string_view subject) {
  std::size_t p = 0;
  std::size_t s = 0;
  std::optional<std::size_t> star;
  std::size_t star_subject = 0;
  while (s < subject.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_subject = s;
    } else if (p < pattern.size() && pattern[p] == subject[s]) {
      ++p;
      ++s;
    } else if (star) {
      // After a mismatch the last star takes one more character and matching resumes behind it.
      // For "a*c" on "abc", "c" fails against "b", the star absorbs "b", and "c" then matches.
      p = *star + 1;
      s = ++star_subject;
    } else {
      return false;
    }
  }
  // Stars left at the end match nothing, so "main*" also fits "main".
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace

std::expected<GlobPattern, std::string> GlobPattern::parse(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(std::string("empty pattern"));
  }
  return GlobPattern(std::string(text));
}

bool GlobPattern::matches(std::string_view subject) const { return glob_matches(text_, subject); }

void PermissionTable::grant(std::string operation, PermissionGrant grant) {
  grants_[std::move(operation)].push_back(std::move(grant));
}

bool PermissionTable::opens_url(std::string_view operation) { return operation == "opener|open_url"; }

bool PermissionTable::allows(const PermissionQuery& query) const {
  if (!query.local_page) {
    return false;
  }
  const auto found = grants_.find(query.operation);
  if (found == grants_.end()) {
    return false;
  }
  const bool scoped = opens_url(query.operation);
  // Window and URL must fit the same grant; a window from one and an address from another do not
  // add up.
  return std::ranges::any_of(found->second, [&](const PermissionGrant& grant) {
    const bool window_granted = std::ranges::any_of(
        grant.windows, [&](const GlobPattern& pattern) { return pattern.matches(query.window_label); });
    if (!window_granted) {
      return false;
    }
    if (!scoped) {
      return true;
    }
    return query.url && std::ranges::any_of(grant.url_scope,
                                            [&](const GlobPattern& pattern) { return pattern.matches(*query.url); });
  });
}

}  // namespace talvoro::framework
