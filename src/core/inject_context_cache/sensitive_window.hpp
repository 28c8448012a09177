#pragma once

#include <string_view>

#include "core/domain_models/focus_snapshot.hpp"

namespace talvoro::core {

// Whether an application or window may hold secrets (password managers, remote desktops, VPN clients,
// sign-in, verification-code and private windows). Where it does, nothing is read from the window and
// nothing typed into it is kept. `identity` is the application's display name as the caller prepared it
// (callers pass it trimmed and lower-cased; it is not lower-cased here); the title is lower-cased here.
bool is_sensitive_window(std::string_view identity, std::string_view window_title);

// The rule on a snapshot as the runtime applies it: its application name (not its identifier), trimmed
// and lower-cased, and its title, trimmed.
bool is_sensitive_focus(const FocusSnapshot& focus);

}  // namespace talvoro::core
