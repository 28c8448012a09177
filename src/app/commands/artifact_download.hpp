#pragma once

// Fetching one artifact from the agent proxy: GET "{base}/agent/artifacts/{id}", the id
// percent-encoded as one path segment, with the agent machine token and the user's bearer token when
// each exists. One deadline covers the whole exchange, body included, and the body is capped, so a
// slow or endless answer can neither hold the save nor fill the memory.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/http_client/http_types.hpp"

namespace talvoro::app::commands {

inline constexpr std::chrono::milliseconds kArtifactDownloadTimeout{30'000};
inline constexpr std::size_t kArtifactBodyLimit = std::size_t{64} << 20;

struct ArtifactDownload {
  std::string base_url;     // trailing "/" already removed
  std::string artifact_id;  // already trimmed
  std::optional<std::string> agent_token{};
  std::optional<std::string> user_token{};
  std::chrono::milliseconds timeout = kArtifactDownloadTimeout;
  std::size_t body_limit = kArtifactBodyLimit;
};

// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" (upper-case hexadecimal).
std::string percent_encode_path_segment(std::string_view text);

core::http::HttpRequest agent_artifact_request(const ArtifactDownload& download);

// The body of a 2xx answer; "download_failed" when the request fails or times out, the status is
// another, the body cannot be read or is larger than the cap.
boost::asio::awaitable<std::expected<std::string, std::string>> download_agent_artifact(ArtifactDownload download);

}  // namespace talvoro::app::commands
