#pragma once

// Whether this process was started as a login item: written once by the setup hook before any page
// can ask, false until then, read later from any thread.

namespace talvoro::platform::macos::launch {

bool launched_at_login();
void record_launched_at_login(bool launched);

}  // namespace talvoro::platform::macos::launch
