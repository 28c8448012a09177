#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/domain_models/route_rules.hpp"
#include "core/router/context_router.hpp"

namespace talvoro::core {

// Routes by the focused application's name through the process map and, for the listed browsers, by
// the first title rule (highest priority first) with a keyword in the window title.
class ProcessMapRouter final : public ContextRouter {
 public:
  // Logs "[router] 初始化完成: {} 条进程映射, {} 条浏览器规则" with the distinct names and the rules.
  ProcessMapRouter(std::vector<ProcessMapEntry> processes, BrowserTitleRulesConfig browser_rules);

  // Applications not in the process map get 0.35 / General / PlainInput.
  RouteDecision route(const FocusSnapshot& focus) const override;

 private:
  std::unordered_map<std::string, RouteDecision> routes_by_app_;  // keyed by the lower-cased name
  std::vector<std::string> browsers_;                            // lower-cased
  std::vector<BrowserTitleRule> title_rules_;                    // highest priority first, stable
};

}  // namespace talvoro::core
