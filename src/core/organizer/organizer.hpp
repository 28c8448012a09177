#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/organizer/llm_organize_response.hpp"
#include "core/organizer/rewrite_intent.hpp"

namespace talvoro::core {

// Error texts begin with their code: "ERR_LLM_001" timeout, "ERR_LLM_002" unusable or empty reply,
// "ERR_LLM_003" unreachable or failed.
using OrganizeResult = std::expected<LlmOrganizeResponse, std::string>;

// The client of the remote rewrite service.
class Organizer {
 public:
  virtual ~Organizer() = default;

  // Coroutines take their arguments by value, so nothing dangles while they wait.
  // With the time limit the client chooses from the request, and its own single retry.
  virtual boost::asio::awaitable<OrganizeResult> organize(RewriteIntent request, std::string base_url) = 0;

  // With the given limit; a timeout comes back as an error text.
  virtual boost::asio::awaitable<OrganizeResult> organize_with_timeout(RewriteIntent request,
                                                                       std::string base_url,
                                                                       std::uint64_t timeout_ms,
                                                                       bool retry_allowed) = 0;
};

}  // namespace talvoro::core
