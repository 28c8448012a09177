// talvoro-ctl: speaks to a running `talvoro --bridge <socket>`.
//
//   talvoro-ctl <socket> '<request>'...   sends each request (a JSON object with "op"), prints each
//                                         answer as one JSON line; exits 1 at the first error
//   talvoro-ctl <socket> --watch '<request>'...
//                                         the same, then prints every notification until the bridge
//                                         closes (for example after '{"op":"observe"}')

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "framework/bridge/bridge_client.hpp"

int main(int argc, char** argv) {
  using talvoro::common::json::Json;
  if (argc < 3) {
    std::cerr << "usage: talvoro-ctl <socket> [--watch] '<request>'...\n";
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
  for (int i = first; i < argc; ++i) {
    auto request = talvoro::common::json::parse_strict(argv[i]);
    if (!request || !request->is_object()) {
      std::cerr << "talvoro-ctl: not a JSON object: " << argv[i] << "\n";
      return 2;
    }
    auto answer = client->request(std::move(*request));
    if (!answer) {
      std::cerr << "talvoro-ctl: " << answer.error() << "\n";
      return 1;
    }
    std::cout << talvoro::common::json::dump(*answer) << std::endl;
  }
  while (watch) {
    auto message = client->next_message(std::chrono::hours(24));
    if (!message) {
      break;
    }
    std::cout << talvoro::common::json::dump(*message) << std::endl;
  }
  return 0;
}
