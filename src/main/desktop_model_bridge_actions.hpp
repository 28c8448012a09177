#pragma once

// The local bridge's operations that act as the user at the desktop model, so that a dictation can be
// driven end to end from outside, as a person would at the real desktop:
//
//   key {key_code, edge: "down" | "up" | "flags", flags?}   -> null
//       a key of the user's keyboard: it passes the model's event taps (the program's key tap among
//       them) before the applications; "flags" is a modifier change with the modifier flags after it
//       (the trigger keys are modifiers: right Option is key code 61, flag 0x40)
//   focus_app {bundle_id, name, field?, window_title?}     -> {pid}
//       brings the application to the front, launching it when it does not run, with a focused text
//       field holding `field` (caret at its end) when given
//   read_field {bundle_id}                                 -> {value, caret}
//       the value of the application's focused text field and the caret, in UTF-16 units
//   pasteboard {set? | items?}                             -> {text, items}
//       the general pasteboard: the plain text of its first item that has one (null without), and
//       every item as a list of {type, base64} representations (type e.g. "public.png", "public.rtf",
//       "public.utf8-plain-text"); after `set` (one plain-text item) or `items` (in the same form) was
//       copied onto it, when given, as another application's copy: it replaces every item
//
//   screens {monitors?, screens?, main?, pointer?}          -> null
//       the desktop's screens: `monitors` as the framework knows them ({name?, width, height, scale?,
//       x?, y?}: physical size, logical top-left corner); `screens` as the window system describes
//       them ({frame, visible_frame}, each {x, y, width, height} in bottom-up points, the primary
//       first); `main` the main screen's index (null: none); `pointer` {x, y} in top-left points.
//       What is not given stays as it is.
//
// What they carry (typed or pasted text) is answered to the client only and never logged.

#include <memory>

#include "framework/app_handle.hpp"
#include "framework/bridge/bridge_server.hpp"
#include "platform/host/host_desktop.hpp"

namespace talvoro::main {

framework::BridgeServer::Action key_action(std::shared_ptr<platform::HostDesktop> desktop);
framework::BridgeServer::Action focus_app_action(std::shared_ptr<platform::HostDesktop> desktop);
framework::BridgeServer::Action read_field_action(std::shared_ptr<platform::HostDesktop> desktop);
framework::BridgeServer::Action pasteboard_action(std::shared_ptr<platform::HostDesktop> desktop);
framework::BridgeServer::Action screens_action(framework::AppHandle app, std::shared_ptr<platform::HostDesktop> desktop);

}  // namespace talvoro::main
