// `talvoro` as built, except that two deployment settings of its generated context come from the
// environment the test starts it with: TALVORO_TEST_RELEASE_HOST (the updater's manifest host, with a
// port) and TALVORO_TEST_UPDATER_PUBKEY (the key it trusts). Only the test build makes this program;
// `talvoro` takes them from its build configuration alone.

#include <cstdlib>

#include "app/context/generated_context.hpp"
#include "main/entry_point.hpp"

int main(int argc, char** argv) {
  talvoro::main::run_main(argc, argv, [] {
    auto settings = talvoro::app::context::configured_context_settings();
    if (const char* host = std::getenv("TALVORO_TEST_RELEASE_HOST")) {
      settings.release_host = host;
    }
    if (const char* key = std::getenv("TALVORO_TEST_UPDATER_PUBKEY")) {
      settings.updater_public_key = key;
    }
    return talvoro::app::context::build_generated_context(settings);
  });
}
