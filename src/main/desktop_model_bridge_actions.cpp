/*
 * Builds the bridge actions that drive and inspect the desktop model: screens, keys, the focused
 * application, its text field and the pasteboard. Each builder returns a lambda that shares
 * ownership of the desktop, so the desktop lives at least as long as the action. An action parses
 * its request with the helpers at the top and returns an error text at the first field that does
 * not fit; only after that does it change anything. Malformed input therefore leaves the model as
 * it was.
 */
#include "main/desktop_model_bridge_actions.hpp"

#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "framework/bridge/bridge_fields.hpp"

namespace talvoro::main {
namespace {

using common::json::Json;
using Answer = std::expected<Json, std::string>;

// Applications launched through the bridge get their own range of process ids.
constexpr platform::HostPid kFirstBridgePid = 2000;

// When several processes share the bundle id, the first one listed is taken. focus_app_action
// picks by the same rule, so both address the same process as long as the order of that list
// holds.
std::expected<platform::HostPid, std::string> running_pid(platform::HostDesktop& desktop, const Json& request) {
  auto bundle_id = framework::text_field(request, "bundle_id");
  if (!bundle_id) {
    return std::unexpected(bundle_id.error());
  }
  const std::vector<platform::HostPid> running = desktop.running_applications(*bundle_id);
  if (running.empty()) {
    return std::unexpected("no application " + *bundle_id + " is running");
  }
  return running.front();
}

std::expected<platform::HostRect, std::string> rect_of(const Json& screen, std::string_view key) {
  const auto found = screen.find(key);
  if (found == screen.end() || !found->is_object()) {
    return std::unexpected(fmt::format("`screens` entries need `{}` as {{x, y, width, height}}", key));
  }
  // at() throws on a missing member and get<double>() on one that is not a number; both are Json
  // exceptions and are turned into the error value that the callers pass on.
  try {
    return platform::HostRect{found->at("x").get<double>(), found->at("y").get<double>(),
                              found->at("width").get<double>(), found->at("height").get<double>()};
  } catch (const Json::exception&) {
    return std::unexpected(fmt::format("`screens` entries need `{}` as {{x, y, width, height}}", key));
  }
}

// Stops at the first bad entry, so the caller gets the whole list or none of it; an empty list is
// accepted and gives no screens.
std::expected<std::vector<platform::HostScreen>, std::string> screens_of(const Json& list) {
  if (!list.is_array()) {
    return std::unexpected(std::string("`screens` must be a list"));
  }
  std::vector<platform::HostScreen> screens;
  for (const Json& screen : list) {
    auto frame = rect_of(screen, "frame");
    if (!frame) {
      return std::unexpected(frame.error());
    }
    auto visible = rect_of(screen, "visible_frame");
    if (!visible) {
      return std::unexpected(visible.error());
    }
    screens.push_back(platform::HostScreen{*frame, *visible});
  }
  return screens;
}

// Shared by the three shape checks below: the list itself, each item, and each representation.
constexpr std::string_view kItemsForm = "`items` must be a list of items, each a non-empty list of {type, base64}";

// An item as the bridge carries it: its representations in their order, the bytes in Base64.
Json item_json(const platform::HostPasteboardItem& item) {
  // Starts as an array because a default Json is null, which is what an item without
  // representations would otherwise be sent as.
  Json representations = Json::array();
  for (const platform::HostPasteboardRepresentation& representation : item.representations) {
    representations.push_back(
        Json{{"type", representation.type}, {"base64", common::base64_encode(representation.data)}});
  }
  return representations;
}

std::expected<platform::HostPasteboardRepresentation, std::string> representation_of(const Json& given) {
  if (!given.is_object()) {
    return std::unexpected(std::string(kItemsForm));
  }
  auto type = framework::text_field(given, "type");
  if (!type) {
    return std::unexpected(type.error());
  }
  if (type->empty()) {
    return std::unexpected(std::string("`type` must not be empty"));
  }
  const auto encoded = framework::text_field(given, "base64");
  if (!encoded) {
    return std::unexpected(encoded.error());
  }
  const auto bytes = common::base64_decode(*encoded);
  if (!bytes) {
    return std::unexpected(fmt::format("the `base64` of {} is not Base64", *type));
  }
  // Built from the byte range and not from a C string, so zero bytes in an image survive.
  return platform::HostPasteboardRepresentation{std::move(*type), std::string(bytes->begin(), bytes->end())};
}

std::expected<std::vector<platform::HostPasteboardItem>, std::string> items_of(const Json& list) {
  if (!list.is_array()) {
    return std::unexpected(std::string(kItemsForm));
  }
  std::vector<platform::HostPasteboardItem> items;
  for (const Json& given : list) {
    // An item without representations is refused, while an empty outer list passes: `[]` gives no
    // items, `[[]]` is an error.
    if (!given.is_array() || given.empty()) {
      return std::unexpected(std::string(kItemsForm));
    }
    platform::HostPasteboardItem item;
    for (const Json& representation : given) {
      auto read = representation_of(representation);
      if (!read) {
        return std::unexpected(read.error());
      }
      item.representations.push_back(std::move(*read));
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

framework::BridgeServer::Action screens_action(framework::AppHandle app, std::shared_ptr<platform::HostDesktop> desktop) {
  return [app = std::move(app), desktop = std::move(desktop)](const Json& request) -> Answer {
    // Works on a copy of the current layout, so a field the request omits is written back with its
    // present value.
    platform::HostScreenLayout layout = desktop->screens().layout();
    // A const Json may only be indexed with a key it has, so contains comes first here and for the
    // fields below.
    if (request.contains("screens")) {
      auto screens = screens_of(request["screens"]);
      if (!screens) {
        return std::unexpected(screens.error());
      }
      layout.screens = std::move(*screens);
    }
    if (request.contains("main")) {
      const Json& main = request["main"];
      if (!main.is_null() && !main.is_number_unsigned()) {
        return std::unexpected(std::string("`main` must be a screen index or null"));
      }
      // Null and absent differ: null clears the main screen, while an absent `main` skips this
      // block and keeps it. Values such as -1 and 1.5 were turned away above.
      layout.main = main.is_null() ? std::nullopt : std::optional<std::size_t>(main.get<std::size_t>());
    }
    std::optional<platform::HostAxPoint> pointer;
    if (request.contains("pointer")) {
      const Json& given = request["pointer"];
      if (!given.is_object() || !given.contains("x") || !given.contains("y") || !given["x"].is_number() ||
          !given["y"].is_number()) {
        return std::unexpected(std::string("`pointer` must be {x, y}"));
      }
      pointer = platform::HostAxPoint{given["x"].get<double>(), given["y"].get<double>()};
    }
    // The monitors go to the framework and the rest to the desktop model. This is the last check
    // that can fail, so neither side is changed until the entire request has been read; a new
    // field has to be checked above this block.
    if (request.contains("monitors")) {
      auto monitors = framework::monitors_field(request, "monitors");
      if (!monitors) {
        return std::unexpected(monitors.error());
      }
      app.set_monitors(std::move(*monitors));
    }
    desktop->screens().set_layout(std::move(layout));
    if (pointer) {
      desktop->screens().set_pointer_location(*pointer);
    }
    return Json(nullptr);
  };
}

framework::BridgeServer::Action key_action(std::shared_ptr<platform::HostDesktop> desktop) {
  return [desktop = std::move(desktop)](const Json& request) -> Answer {
    auto key_code = framework::number_field(request, "key_code");
    if (!key_code) {
      return std::unexpected(key_code.error());
    }
    // Checked before the narrowing cast below: 65597 would otherwise wrap around and arrive as key
    // code 61.
    if (*key_code > std::numeric_limits<std::uint16_t>::max()) {
      return std::unexpected(std::string("`key_code` must be below 65536"));
    }
    const auto flags = framework::optional_number_field(request, "flags");
    if (!flags) {
      return std::unexpected(flags.error());
    }
    auto edge = framework::text_field(request, "edge");
    if (!edge) {
      return std::unexpected(edge.error());
    }
    const auto code = static_cast<std::uint16_t>(*key_code);
    if (*edge == "down") {
      desktop->user_key_down(code, flags->value_or(0));
    } else if (*edge == "up") {
      desktop->user_key_up(code, flags->value_or(0));
    } else if (*edge == "flags") {
      desktop->user_flags_changed(code, flags->value_or(0));
    } else {
      return std::unexpected(std::string("`edge` must be \"down\", \"up\" or \"flags\""));
    }
    return Json(nullptr);
  };
}

framework::BridgeServer::Action focus_app_action(std::shared_ptr<platform::HostDesktop> desktop) {
  // The counter sits behind a shared_ptr because an atomic cannot be copied; copies of the action
  // then draw from the same sequence, 2000, 2001 and so on, instead of handing out an id twice.
  auto next_pid = std::make_shared<std::atomic<platform::HostPid>>(kFirstBridgePid);
  return [desktop = std::move(desktop), next_pid = std::move(next_pid)](const Json& request) -> Answer {
    auto bundle_id = framework::text_field(request, "bundle_id");
    auto name = framework::text_field(request, "name");
    if (!bundle_id || !name) {
      return std::unexpected(bundle_id ? name.error() : bundle_id.error());
    }
    const auto field = framework::optional_text_field(request, "field");
    if (!field) {
      return std::unexpected(field.error());
    }
    const auto window_title = framework::optional_text_field(request, "window_title");
    if (!window_title) {
      return std::unexpected(window_title.error());
    }
    // Used for a new application and for one already running. Name and window are replaced each
    // time, so a missing `window_title` resets the title to empty, but a missing `field` leaves
    // the text field as it was.
    const auto fit = [&](platform::HostApplication& application) {
      application.name = *name;
      application.window = platform::HostWindow{window_title->value_or(""), platform::HostAxPoint{10, 20},
                                                platform::HostAxSize{800, 600}};
      if (*field) {
        application.field = platform::HostTextField(**field);
      }
    };
    const std::vector<platform::HostPid> running = desktop->running_applications(*bundle_id);
    platform::HostPid pid = 0;
    if (!running.empty()) {
      pid = running.front();
      desktop->edit(pid, fit);
    } else {
      platform::HostApplication application;
      application.pid = next_pid->fetch_add(1);
      application.bundle_id = *bundle_id;
      fit(application);
      pid = application.pid;
      desktop->launch(std::move(application));
    }
    desktop->set_frontmost(pid);
    return Json{{"pid", pid}};
  };
}

framework::BridgeServer::Action read_field_action(std::shared_ptr<platform::HostDesktop> desktop) {
  return [desktop = std::move(desktop)](const Json& request) -> Answer {
    auto pid = running_pid(*desktop, request);
    if (!pid) {
      return std::unexpected(pid.error());
    }
    const std::optional<platform::HostTextField> field = desktop->field_of(*pid);
    if (!field) {
      return std::unexpected(std::string("the application has no focused text field"));
    }
    return Json{{"value", field->value}, {"caret", field->selection.location}};
  };
}

framework::BridgeServer::Action pasteboard_action(std::shared_ptr<platform::HostDesktop> desktop) {
  return [desktop = std::move(desktop)](const Json& request) -> Answer {
    auto copied_text = framework::optional_text_field(request, "set");
    if (!copied_text) {
      return std::unexpected(copied_text.error());
    }
    // Without a value the request only reads. An empty list is a value: `{"items": []}` sets no
    // items and so clears the pasteboard.
    std::optional<std::vector<platform::HostPasteboardItem>> copied;
    if (request.contains("items")) {
      if (*copied_text) {
        return std::unexpected(std::string("give `set` or `items`, not both"));
      }
      auto items = items_of(request["items"]);
      if (!items) {
        return std::unexpected(items.error());
      }
      copied = std::move(*items);
    } else if (*copied_text) {
      copied = std::vector{platform::HostPasteboardItem::plain_text(std::move(**copied_text))};
    }
    std::optional<std::string> text;
    Json items = Json::array();
    // Writing and reading happen in one callback, so the answer includes this request's own copy.
    // The callback fills locals by reference, which relies on with_pasteboard running it before it
    // returns.
    desktop->with_pasteboard([&copied, &text, &items](platform::HostPasteboard& pasteboard) {
      // As another application's copy would: its items replace everything on the pasteboard.
      if (copied) {
        pasteboard.set_items(std::move(*copied));
      }
      for (const platform::HostPasteboardItem& item : pasteboard.items()) {
        const std::string* plain = item.data(platform::kHostPasteboardTypeString);
        // Keeps the first plain text found: with an image item followed by items holding "a" and
        // "b", `text` is "a", while `items` lists all three.
        if (plain != nullptr && !text) {
          text = *plain;
        }
        items.push_back(item_json(item));
      }
    });
    return Json{{"text", text ? Json(*text) : Json(nullptr)}, {"items", std::move(items)}};
  };
}

}  // namespace talvoro::main
