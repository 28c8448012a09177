#pragma once

// Whether input-monitoring access was granted when the process started. Written once by the setup
// hook (a later write is ignored), read by the permission check to tell the user that a permission
// granted since then needs a restart.

namespace talvoro::platform::macos::permissions {

// The first call stores `granted`; later calls change nothing.
void record_input_monitoring_at_launch(bool granted);
bool input_monitoring_at_launch();

}  // namespace talvoro::platform::macos::permissions
