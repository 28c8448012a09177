#pragma once

// The system's own permission prompts: microphone access and accessibility trust.

#include "platform/host/host_desktop.hpp"

namespace talvoro::platform::macos::permissions {

// Asks for microphone access and returns at once: the system prompts only while the permission is
// undetermined, and the caller reads the resulting status itself. Without the capture-device class
// the request is skipped with a log line.
void request_microphone(HostDesktop& desktop);

// Whether the process is trusted for accessibility now; when it is not, the system shows its prompt.
bool prompt_accessibility(HostDesktop& desktop);

}  // namespace talvoro::platform::macos::permissions
