// `talvoro` as built, except that two deployment settings of its generated context come from the
// environment the test starts it with: TALVORO_TEST_RELEASE_HOST (the updater's manifest host, with a
// port) and TALVORO_TEST_UPDATER_PUBKEY (the key it trusts). A copy of it that a test packs as a newer
// release gets that release's version from a file `test-version` beside it, so that the installed copy
// can be told from the program that installed it. Only the test build makes this program; `talvoro`
// takes its settings from its build configuration alone.

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/context/generated_context.hpp"
#include "common/executable_path.hpp"
#include "main/entry_point.hpp"

namespace {

void take_version_beside_the_program(talvoro::framework::Context& context) {
  const auto program = talvoro::common::current_executable_path();
  if (!program) {
    return;
  }
  std::ifstream file(program->parent_path() / "test-version");
  std::string text;
  if (!std::getline(file, text)) {
    return;
  }
  if (auto version = talvoro::framework::parse_semantic_version(text)) {
    context.identity.version = text;
    context.version = std::move(*version);
  }
}

}  // namespace

int main(int argc, char** argv) {
  talvoro::main::run_main(argc, argv, [] {
    auto settings = talvoro::app::context::configured_context_settings();
    if (const char* host = std::getenv("TALVORO_TEST_RELEASE_HOST")) {
      settings.release_host = host;
    }
    if (const char* key = std::getenv("TALVORO_TEST_UPDATER_PUBKEY")) {
      settings.updater_public_key = key;
    }
    auto context = talvoro::app::context::build_generated_context(settings);
    if (context) {
      take_version_beside_the_program(*context);
    }
    return context;
  });
}
