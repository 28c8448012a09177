#pragma once

// The system's own permission prompts (microphone access, accessibility trust), and the snapshot of
// the input-monitoring permission taken when the process started.

#include <optional>

#include "platform/host/host_desktop.hpp"

namespace talvoro::platform::macos::permissions {

// Asks for microphone access and returns at once: the system prompts only while the permission is
// undetermined, and the caller reads the resulting status itself. Without the capture-device class
// the request is skipped with a log line.
void request_microphone(HostDesktop& desktop);

// Whether the process is trusted for accessibility now; when it is not, the system shows its prompt.
bool prompt_accessibility(HostDesktop& desktop);

// INPUT_MONITORING_AT_LAUNCH: whether input monitoring was granted when the process started. Written
// once (the first write wins, later ones are ignored); none until then. Both are safe from any thread.
std::optional<bool> input_monitoring_at_launch();
// Stores `granted` unless a value is already there; returns the value that holds afterwards.
bool record_input_monitoring_at_launch(bool granted);

}  // namespace talvoro::platform::macos::permissions
