// Operations of a client acting as a page: attaching to a window, calling commands and listening as
// its web view, observing every emission, and serving page commands the application does not handle.

#include "framework/bridge/bridge_connection.hpp"
#include "framework/bridge/bridge_fields.hpp"
#include "framework/bridge/bridge_operations.hpp"
#include "framework/bridge/served_commands.hpp"

namespace talvoro::framework::bridge_operations {
namespace {

using common::json::Json;

// An event without a target is written with a null `target`, so the key is present in either case.
Json event_json(const EmittedEvent& event) {
  return Json{{"name", event.name}, {"target", event.target ? Json(*event.target) : Json(nullptr)},
              {"payload", event.payload}};
}

// Has no failure: any text other than `bundle` and `dev` is taken as the address of a remote page,
// so even a misspelt `bundel` gives a remote origin.
PageOrigin origin_of(const std::string& text) {
  if (text == "bundle") {
    return PageOrigin{};
  }
  if (text == "dev") {
    return PageOrigin{PageOrigin::Kind::DevServer, ""};
  }
  return PageOrigin{PageOrigin::Kind::Remote, text};
}

// Calls `command` as the page `page`; the call's reply answers the request.
void call_as_page(const BridgeCall& call, PageId page, std::string command, Json args) {
  // The reply is copied into the callback because the command may answer after this function and
  // its call have ended.
  const PageReply reply([answer = call.reply](PageReplyValue value) { answer(value); });
  if (auto posted = call.app.invoke_from_page(page, std::move(command), std::move(args), reply); !posted) {
    // A call that could not be posted will not be answered by a command, so its error is sent
    // through the same reply and the client is not left waiting.
    reply.error(posted.error());
  }
}

}  // namespace

void attach(const BridgeCall& call) {
  const auto window = text_field(call.request, "window");
  if (!window) {
    return call.reply(std::unexpected(window.error()));
  }
  const auto origin = optional_text_field(call.request, "origin");
  if (!origin) {
    return call.reply(std::unexpected(origin.error()));
  }
  // The application keeps this sink with the page, so it holds the connection weakly: a strong
  // pointer would keep a closed connection alive. Events that arrive after it is gone are dropped.
  const auto page = call.app.attach_page(
      *window, origin_of(origin->value_or("bundle")),
      [weak = std::weak_ptr<BridgeConnection>(call.connection)](const EmittedEvent& event) {
        if (auto alive = weak.lock()) {
          alive->send(Json{{"page_event", event_json(event)}});
        }
      });
  if (!page) {
    return call.reply(std::unexpected(page.error()));
  }
  // The connection remembers its pages by id until `detach` takes them out.
  call.connection->pages.push_back(*page);
  call.reply(Json{{"page", *page}});
}

void detach(const BridgeCall& call) {
  const auto page = number_field(call.request, "page");
  if (!page) {
    return call.reply(std::unexpected(page.error()));
  }
  // The page is removed from the application first and then from the connection's list; an id not
  // in that list is simply not found there, and the answer is still null.
  call.app.detach_page(*page);
  std::erase(call.connection->pages, *page);
  call.reply(Json(nullptr));
}

void invoke(const BridgeCall& call) {
  const auto page = number_field(call.request, "page");
  if (!page) {
    return call.reply(std::unexpected(page.error()));
  }
  const auto command = text_field(call.request, "command");
  if (!command) {
    return call.reply(std::unexpected(command.error()));
  }
  // Missing arguments become an empty object, while an explicit null is passed on as null.
  call_as_page(call, *page, *command, call.request.contains("args") ? call.request["args"] : Json::object());
}

void listen(const BridgeCall& call) {
  const auto page = number_field(call.request, "page");
  if (!page) {
    return call.reply(std::unexpected(page.error()));
  }
  const auto event = text_field(call.request, "event");
  if (!event) {
    return call.reply(std::unexpected(event.error()));
  }
  // Listening runs as an ordinary page command, so it meets the same permission check as a real
  // page's call, and the client gets that command's answer.
  call_as_page(call, *page, "plugin:event|listen", Json{{"event", *event}});
}

void observe(const BridgeCall& call) {
  // One observer per connection: a repeated request answers null but adds no second listener,
  // which would send each emission twice.
  if (!call.connection->observer) {
    call.connection->observer =
        call.app.listen([weak = std::weak_ptr<BridgeConnection>(call.connection)](const EmittedEvent& event) {
          if (auto alive = weak.lock()) {
            alive->send(Json{{"emission", event_json(event)}});
          }
        });
  }
  call.reply(Json(nullptr));
}

void serve_command(const BridgeCall& call) {
  const auto name = text_field(call.request, "name");
  if (!name) {
    return call.reply(std::unexpected(name.error()));
  }
  // The name is registered before the answer goes out, so a client that has seen the answer can
  // already receive calls.
  call.served_commands.serve(*name, call.connection);
  call.reply(Json(nullptr));
}

void command_reply(const BridgeCall& call) {
  const auto id = number_field(call.request, "call");
  if (!id) {
    return call.reply(std::unexpected(id.error()));
  }
  // Taking the reply also ends the wait, so a second answer for call 7 fails with "no command call
  // 7 waits".
  const auto reply = call.served_commands.waiting_reply(*id);
  if (!reply) {
    return call.reply(std::unexpected(reply.error()));
  }
  const Json& request = call.request;
  // `error` wins when both keys are present. An error that is not a string is passed on as its
  // JSON text, and a request with neither key succeeds with null.
  if (request.contains("error")) {
    reply->error(request["error"].is_string() ? request["error"].get<std::string>()
                                              : common::json::dump(request["error"]));
  } else {
    reply->ok(request.contains("ok") ? request["ok"] : Json(nullptr));
  }
  call.reply(Json(nullptr));
}

}  // namespace talvoro::framework::bridge_operations
