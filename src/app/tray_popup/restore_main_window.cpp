/*
 * Turns three window calls into one result by collecting their error texts in a vector, which is
 * still empty at the end when all went well.
 */
#include "app/tray_popup/restore_main_window.hpp"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace talvoro::app::tray_popup {

std::expected<void, std::string> restore_main_window(const framework::AppHandle& app) {
  const auto main = app.get_window("main");
  // No step can run without the window, so this error comes alone.
  if (!main) {
    return std::unexpected(std::string("main window not found"));
  }
  std::vector<std::string> failures;
  if (auto done = main->unminimize(); !done) {
    failures.push_back(fmt::format("unminimize: {}", done.error()));
  }
  if (auto done = main->show(); !done) {
    failures.push_back(fmt::format("show: {}", done.error()));
  }
  if (auto done = main->set_focus(); !done) {
    failures.push_back(fmt::format("set_focus: {}", done.error()));
  }
  // If show fails with "a" and set_focus with "b", the caller gets "show: a; set_focus: b".
  if (!failures.empty()) {
    return std::unexpected(fmt::format("{}", fmt::join(failures, "; ")));
  }
  return {};
}

}  // namespace talvoro::app::tray_popup
