#pragma once

// Agent artifacts: opening and revealing files the agent listed in its registry, and saving one
// downloaded from the agent proxy, optionally printed to PDF first. Every error is one lower-case code.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/agent_artifact_registry/agent_artifact_registry.hpp"
#include "app/commands/artifact_download.hpp"
#include "app/commands/command_call.hpp"
#include "app/commands/pdf_renderer.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue open_agent_artifact(CommandCall& call);
framework::PageReplyValue reveal_agent_artifact(CommandCall& call);
boost::asio::awaitable<framework::PageReplyValue> save_agent_artifact(CommandCall call);

// The registered file of `artifact_id`, its links followed (the only path that is then opened), or
// "invalid_artifact_id", "not_found" (also without `locations`), "path_escape" or "file_missing".
std::expected<std::filesystem::path, std::string> open_agent_artifact_impl(
    std::string_view artifact_id, const std::optional<agent_artifact_registry::ArtifactLocations>& locations);

// The two commands over the registry and artifact folder given; the commands use the user's own.
framework::PageReplyValue open_agent_artifact_in(CommandCall& call,
                                                 const std::optional<agent_artifact_registry::ArtifactLocations>& at);
framework::PageReplyValue reveal_agent_artifact_in(CommandCall& call,
                                                   const std::optional<agent_artifact_registry::ArtifactLocations>& at);

// The limits of a save and how its PDF is made; the command uses these defaults.
struct ArtifactSaveSetup {
  std::chrono::milliseconds download_timeout = kArtifactDownloadTimeout;
  std::size_t body_limit = kArtifactBodyLimit;
  PdfRenderSetup render{};
};

boost::asio::awaitable<framework::PageReplyValue> save_agent_artifact_with(CommandCall call, ArtifactSaveSetup setup);

}  // namespace talvoro::app::commands
