/*
 * Turns a bridge request into a typed runtime command and posts it to the runtime's queue. The
 * action parses the request first, then asks the shared port for the sender, and answers with the
 * label only once the queue has taken the command. The port holds nothing until `open` is called,
 * and its mutex lets one thread open it while another reads it. A request that fails at one of
 * these steps gets an error text that names the step.
 */
#include "main/runtime_bridge_action.hpp"

#include <string>

#include <fmt/format.h>

#include "common/enum_words.hpp"
#include "common/utf8.hpp"
#include "framework/bridge/bridge_fields.hpp"

namespace talvoro::main {
namespace {

using common::json::Json;

// Only what a trigger may post (the key edges, the role captures and the shortcuts' actions) and what
// the result card's page commands post.
std::expected<core::RuntimeCommand, std::string> trigger_command(const Json& request) {
  const auto found = request.find("command");
  if (found == request.end() || !found->is_string()) {
    return std::unexpected(std::string("runtime_command needs a \"command\" label"));
  }
  // Compared below with the `kLabel` of each command type, so the accepted words follow the
  // vocabulary by themselves. A label without a line here is refused at the end, even when the
  // runtime has such a command.
  const std::string label = found->get<std::string>();
  if (label == core::user::MainKeyDown::kLabel) return core::user::MainKeyDown{};
  if (label == core::user::MainKeyUp::kLabel) return core::user::MainKeyUp{};
  if (label == core::user::ThirdKeyDown::kLabel) return core::user::ThirdKeyDown{};
  if (label == core::user::ThirdKeyUp::kLabel) return core::user::ThirdKeyUp{};
  if (label == core::user::UndoKeyPressed::kLabel) return core::user::UndoKeyPressed{};
  if (label == core::user::SendActionPressed::kLabel) return core::user::SendActionPressed{};
  if (label == core::user::RoleCaptureStop::kLabel) return core::user::RoleCaptureStop{};
  if (label == core::user::RoleCaptureCancel::kLabel) return core::user::RoleCaptureCancel{};
  if (label == core::user::RoleCaptureBusyHint::kLabel) return core::user::RoleCaptureBusyHint{};
  if (label == core::user::ResumeInsert::kLabel) return core::user::ResumeInsert{};
  if (label == core::user::DismissPendingInsert::kLabel) return core::user::DismissPendingInsert{};
  if (label == core::internal::ResultCardReady::kLabel) return core::internal::ResultCardReady{};
  if (label == core::internal::ResultCardClosed::kLabel) return core::internal::ResultCardClosed{};
  if (label == core::user::ReplaceSelection::kLabel) {
    // As the page command: a blank task id never reaches the runtime.
    const auto task_field = request.find("task_id");
    // A task id that is missing, not a string or blank ends as the empty string, so the one check
    // below refuses all three.
    const std::string task_id = task_field != request.end() && task_field->is_string()
                                    ? std::string(common::utf8::trim(task_field->get<std::string>()))
                                    : std::string{};
    if (task_id.empty()) {
      return std::unexpected(std::string("task_id is required"));
    }
    return core::user::ReplaceSelection{task_id};
  }
  if (label == core::user::RoleCaptureStart::kLabel) {
    // Two layers: the outer one carries an error text, the inner one is empty when the request
    // gives no intent, which then means "speak". A word that is no intent, such as "sing", is
    // refused with "unknown capture intent: sing".
    const auto given = framework::optional_text_field(request, "intent");
    if (!given) {
      return std::unexpected(given.error());
    }
    const std::string word = given->value_or("speak");
    const auto intent = common::from_word<core::CaptureIntent>(word);
    if (!intent) {
      return std::unexpected(fmt::format("unknown capture intent: {}", word));
    }
    return core::user::RoleCaptureStart{*intent};
  }
  return std::unexpected(fmt::format("not a trigger command: {}", label));
}

}  // namespace

void RuntimeCommandPort::open(core::RuntimeCommandSender sender) {
  std::lock_guard lock(mutex_);
  sender_ = std::move(sender);
}

// Hands out a copy, so that the caller posts without holding the mutex.
std::optional<core::RuntimeCommandSender> RuntimeCommandPort::sender() const {
  std::lock_guard lock(mutex_);
  return sender_;
}

// The action shares ownership of the port and looks the sender up anew for each request, so it can
// be built before the runtime exists and works as soon as the port is opened.
framework::BridgeServer::Action runtime_command_action(std::shared_ptr<const RuntimeCommandPort> port) {
  return [port = std::move(port)](const Json& request) -> std::expected<Json, std::string> {
    auto command = trigger_command(request);
    if (!command) {
      return std::unexpected(command.error());
    }
    const std::optional<core::RuntimeCommandSender> sender = port->sender();
    if (!sender) {
      return std::unexpected(std::string("the runtime has not started"));
    }
    // Copied before the send, because the command is moved from there and the answer still needs
    // its label.
    const std::string label(core::label(*command));
    if (!sender->try_send(std::move(*command))) {
      return std::unexpected(std::string("the runtime queue did not take the command"));
    }
    return Json(label);
  };
}

}  // namespace talvoro::main
