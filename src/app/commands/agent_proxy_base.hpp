#pragma once

// Where the agent page and the artifact download reach the agent proxy.

#include <string>

namespace talvoro::framework {
class AppHandle;
}

namespace talvoro::app::commands {

// The active base address of the voice proxy ("PROXY_URL", or the region endpoint the start-up set)
// when there is one, a trailing "/" kept; else the build's own agent-proxy address. Before the service
// bundle is registered only the build's address is known.
std::string resolve_agent_proxy_base_url(const framework::AppHandle& app);

}  // namespace talvoro::app::commands
