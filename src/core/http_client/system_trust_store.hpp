#pragma once

// The system's trusted root certificates, parsed once per process and shared by every TLS client.
// Parsing the bundle takes tens of milliseconds: the start-up loads it on a thread of its own, so that
// neither the start-up nor the first request waits for it.

namespace talvoro::core::http {

// Loads the store unless it is loaded or loading; returns when it is ready.
void prewarm_system_trust_store();

// Starts `prewarm_system_trust_store` on a detached thread of its own and returns at once.
void prewarm_system_trust_store_in_background();

}  // namespace talvoro::core::http
