#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvoro::core {

// The final text of one recognition. A streaming final fills every field from the server's message; the
// HTTP, mock and bring-your-own-key paths fill only the text and the provider.
struct AsrFinalResult {
  std::string text{};
  std::string provider{};
  std::optional<std::uint64_t> duration_ms{};
  std::optional<std::uint64_t> finish_to_final_ms{};
  std::optional<std::string> x_tt_logid{};  // the service's log identifier

  bool operator==(const AsrFinalResult&) const = default;
};

}  // namespace talvoro::core
