/*
 * Builds a bridge action that reads and optionally changes two permission answers held by the
 * shared desktop. A request is parsed into two optionals, the ones that are set are applied, and
 * the answer is read back from the desktop. One table maps words to access values in both
 * directions, so the two lookups cannot drift apart.
 */
#include "main/desktop_bridge_action.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvoro::main {
namespace {

using common::json::Json;
using platform::HostHidAccess;

constexpr std::array<std::pair<std::string_view, HostHidAccess>, 3> kAccessWords{{
    {"granted", HostHidAccess::Granted},
    {"denied", HostHidAccess::Denied},
    {"unknown", HostHidAccess::Unknown},
}};

std::optional<HostHidAccess> access_of(std::string_view word) {
  for (const auto& [name, access] : kAccessWords) {
    if (name == word) {
      return access;
    }
  }
  return std::nullopt;
}

// Falls back to "unknown" for a value the table lacks, so a new enumerator needs its row in
// kAccessWords to be reported by its own word.
std::string_view word_of(HostHidAccess access) {
  for (const auto& [name, value] : kAccessWords) {
    if (value == access) {
      return name;
    }
  }
  return "unknown";
}

}  // namespace

framework::BridgeServer::Action permissions_action(std::shared_ptr<platform::HostDesktop> desktop) {
  return [desktop = std::move(desktop)](const Json& request) -> std::expected<Json, std::string> {
    // Both fields are checked before either is applied, so a bad request changes nothing.
    std::optional<bool> accessibility;
    if (const auto found = request.find("accessibility"); found != request.end()) {
      if (!found->is_boolean()) {
        return std::unexpected(std::string("\"accessibility\" must be true or false"));
      }
      accessibility = found->get<bool>();
    }
    std::optional<HostHidAccess> input_monitoring;
    if (const auto found = request.find("input_monitoring"); found != request.end()) {
      // A value that is not a string and a word outside the table both end up empty here, so one
      // message covers both.
      input_monitoring = found->is_string() ? access_of(found->get<std::string>()) : std::nullopt;
      if (!input_monitoring) {
        return std::unexpected(std::string("\"input_monitoring\" must be \"granted\", \"denied\" or \"unknown\""));
      }
    }
    if (accessibility) {
      desktop->set_ax_trusted(*accessibility);
    }
    if (input_monitoring) {
      desktop->hid().set_listen_access(*input_monitoring);
    }
    return Json{{"accessibility", desktop->ax_is_trusted()},
                {"input_monitoring", word_of(desktop->hid().check_listen_access())}};
  };
}

}  // namespace talvoro::main
