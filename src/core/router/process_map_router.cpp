/*
 * Prepares all lookup data once in the constructor, so that routing needs one hash lookup and, for
 * a listed browser, a walk over the sorted title rules. The process map is asked first: a browser
 * missing from it gets the default decision and its title is not looked at. A title rule that
 * matches replaces the application's own route completely, confidence included.
 */
#include "core/router/process_map_router.hpp"

#include <algorithm>
#include <utility>

#include "common/log.hpp"
#include "common/unicode_case.hpp"

namespace talvoro::core {
namespace {

RouteDecision default_decision() { return RouteDecision{0.35F, std::nullopt, Domain::General, Scene::PlainInput}; }

}  // namespace

ProcessMapRouter::ProcessMapRouter(std::vector<ProcessMapEntry> processes, BrowserTitleRulesConfig browser_rules)
    : title_rules_(std::move(browser_rules.rules)) {
  for (const ProcessMapEntry& entry : processes) {
    for (const std::string& name : entry.executables) {
      // A name listed again later in the file takes the later entry's route.
      routes_by_app_.insert_or_assign(common::unicode::to_lower(name),
                                      RouteDecision{entry.confidence, std::nullopt, entry.domain, entry.scene});
    }
  }
  for (const std::string& browser : browser_rules.applies_to_processes) {
    browsers_.push_back(common::unicode::to_lower(browser));
  }
  for (BrowserTitleRule& rule : title_rules_) {
    for (std::string& keyword : rule.keywords) {
      keyword = common::unicode::to_lower(keyword);  // matched against the lower-cased title
    }
  }
  // Rules of equal priority keep their configured order, which matters because route stops at the
  // first hit.
  std::ranges::stable_sort(title_rules_, std::ranges::greater{}, &BrowserTitleRule::priority);
  common::log::write("[router] 初始化完成: {} 条进程映射, {} 条浏览器规则", routes_by_app_.size(), title_rules_.size());
}

RouteDecision ProcessMapRouter::route(const FocusSnapshot& focus) const {
  const std::string key = common::unicode::to_lower(focus.app_name);
  const auto app = routes_by_app_.find(key);
  if (app == routes_by_app_.end()) {
    return default_decision();
  }
  // An empty title, or one without a matching keyword, leaves the browser with its own entry from
  // the process map.
  if (!focus.window_title.empty() && std::ranges::find(browsers_, key) != browsers_.end()) {
    const std::string title = common::unicode::to_lower(focus.window_title);
    for (const BrowserTitleRule& rule : title_rules_) {
      for (const std::string& keyword : rule.keywords) {
        // This is a plain substring test without word boundaries: the keyword "git" also hits the
        // title "digital".
        if (title.find(keyword) != std::string::npos) {
          return RouteDecision{rule.confidence, std::nullopt, rule.domain, rule.scene};
        }
      }
    }
  }
  return app->second;
}

}  // namespace talvoro::core
