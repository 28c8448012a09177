#include "core/injector/focus_rules.hpp"

#include "common/log.hpp"
#include "common/unicode_case.hpp"
#include "core/title_match/title_match.hpp"

namespace talvoro::core {
namespace {

constexpr std::string_view kUnknownIdentity = "unknown";

bool same_title_core(const FocusSnapshot& a, const FocusSnapshot& b) {
  return title_match::title_core(a.window_title) == title_match::title_core(b.window_title);
}

}  // namespace

bool focus_matches(const FocusSnapshot& target, const FocusSnapshot& current) {
  if (target.app_executable == kUnknownIdentity || current.app_executable == kUnknownIdentity) {
    return !target.window_title.empty() && target.window_title == current.window_title;
  }
  if (target.app_executable != current.app_executable) {
    return false;
  }
  if (target.window_title.empty() || current.window_title.empty()) {
    return true;
  }
  return same_title_core(target, current);
}

bool focus_matches_target(const FocusSnapshot& current, const FocusSnapshot& target) {
  if (target.app_executable.empty()) {
    return false;
  }
  if (common::unicode::to_lower(current.app_executable) != common::unicode::to_lower(target.app_executable)) {
    return false;
  }
  if (target.window_title.empty()) {
    return true;
  }
  if (current.window_title.empty()) {
    common::log::write("[focus] fail-closed: target 有标题但 current 标题为空，拒绝匹配");
    return false;
  }
  return same_title_core(current, target);
}

}  // namespace talvoro::core
