/*
 * Turns the focused application's three texts into a JSON object, writing empty ones as empty
 * strings.
 */
#include "core/domain_models/focus_snapshot.hpp"

namespace talvoro::core {

common::json::Json to_json(const FocusSnapshot& snapshot) {
  common::json::Json out;
  out["app_name"] = snapshot.app_name;
  out["app_executable"] = snapshot.app_executable;
  out["window_title"] = snapshot.window_title;
  return out;
}

}  // namespace talvoro::core
