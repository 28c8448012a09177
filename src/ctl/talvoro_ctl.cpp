// talvoro-ctl: speaks to a running `talvoro --bridge <socket>`, sending requests given as JSON objects
// or in words (see `whole_usage` for every form, which `talvoro-ctl --help` prints).

#include <cstddef>
#include <expected>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "common/standard_descriptors.hpp"
#include "ctl/ctl_usage.hpp"
#include "ctl/word_requests.hpp"
#include "framework/bridge/bridge_client.hpp"
#include "framework/bridge/bridge_server.hpp"

int main(int argc, char** argv) {
  // Else the bridge's socket could take the place of a closed standard output, and the answers go to
  // the bridge.
  talvoro::common::hold_standard_descriptors_or_end("talvoro-ctl");
  using talvoro::common::json::Json;
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << talvoro::ctl::whole_usage();
    return 0;
  }
  if (argc < 3) {
    std::cerr << talvoro::ctl::short_usage();
    return 2;
  }
  auto client = talvoro::framework::BridgeClient::connect(argv[1]);
  if (!client) {
    std::cerr << "talvoro-ctl: " << client.error() << "\n";
    return 1;
  }
  int first = 2;
  const bool watch = std::string_view(argv[2]) == "--watch";
  if (watch) {
    ++first;
  }
  // Only a watch prints the notifications that came during a request, so only it misses those dropped.
  const auto report_dropped = [&] {
    if (const std::size_t dropped = client->take_dropped(); watch && dropped > 0) {
      std::cerr << "talvoro-ctl: dropped " << dropped << " notifications that came while waiting for an answer, past the "
                << talvoro::framework::bridge_size_text(talvoro::framework::kept_message_bytes()) << " it keeps\n";
    }
  };
  for (int i = first; i < argc;) {
    std::expected<Json, std::string> request;
    if (argv[i][0] == '{') {
      auto parsed = talvoro::common::json::parse_strict(argv[i]);
      if (!parsed || !parsed->is_object()) {
        std::cerr << "talvoro-ctl: not a JSON object: " << argv[i] << "\n";
        return 2;
      }
      request = std::move(*parsed);
      ++i;
    } else {
      request = talvoro::ctl::word_request(argc, argv, i);
      if (!request) {
        std::cerr << "talvoro-ctl: " << request.error() << "\n";
        return 2;
      }
    }
    auto answer = client->request(std::move(*request));
    report_dropped();
    if (!answer) {
      std::cerr << "talvoro-ctl: " << answer.error() << "\n";
      return 1;
    }
    std::cout << talvoro::common::json::dump(*answer) << std::endl;
  }
  // Until the bridge closes; a line that is no message fails the watch as it fails an answer.
  while (watch) {
    auto message = client->next_message(std::nullopt);
    if (!message && client->closed()) {
      break;
    }
    if (!message) {
      std::cerr << "talvoro-ctl: " << message.error() << "\n";
      return 1;
    }
    std::cout << talvoro::common::json::dump(*message) << std::endl;
  }
  return 0;
}
