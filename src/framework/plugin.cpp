/*
 * Default hooks for plugins: starting gives no exit status, page operations are declined and the
 * others do nothing, so a plugin overrides only what it needs.
 */
#include "framework/plugin.hpp"

namespace talvoro::framework {

std::expected<std::optional<int>, std::string> Plugin::start(const AppHandle&) { return std::nullopt; }
void Plugin::on_run_event(const AppHandle&, const RunEvent&) {}
bool Plugin::handle_operation(const AppHandle&, std::string_view, const common::json::Json&, const CallingWebview&,
                              const PageReply&) {
  return false;
}
void Plugin::before_restart(const AppHandle&) {}
void Plugin::stop() {}

}  // namespace talvoro::framework
