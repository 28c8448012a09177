// A stop while the voice service's host is still being looked up, as on a laptop that has just left its
// network: with every host lookup taking 5 s (a resolver whose replies are lost), each way of stopping
// the built `talvoro` ends clean within the stop's bound, the lookup left to its end.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "built_programs.hpp"
#include "common/json.hpp"
#include "framework/bridge/bridge_client.hpp"
#include "support/child_process.hpp"
#include "support/clean_stop.hpp"
#include "support/eventually.hpp"
#include "support/json_lines.hpp"
#include "support/sanitizer_report.hpp"
#include "support/program_home.hpp"

extern char** environ;

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::BridgeClient;

// A program started for a stop: its bridge's socket, and the file its lookups mark as they begin.
struct Started {
  RunningProgram& program;
  std::filesystem::path socket;
  std::filesystem::path lookup_marks;
};

// How a stop comes, answering how the program ended.
struct StopPath {
  const char* label;
  OutputAtStart output;
  std::function<ProcessOutcome(const Started&)> stop;
};
void PrintTo(const StopPath& path, std::ostream* os) { *os << path.label; }

// A home and a runtime folder of its own; the voice service at a host name, so that the start looks it
// up (the first `/config` poll at once), through the library that makes each lookup take 5 s.
class SlowLookupStopTest : public ::testing::TestWithParam<StopPath> {
 protected:
  std::filesystem::path socket() const { return home_.socket(); }
  std::filesystem::path lookup_marks() const { return home_.path() / "lookups"; }

  std::unique_ptr<RunningProgram> launch(OutputAtStart output) const {
    std::vector<std::string> environment = home_.environment();
    environment.insert(environment.end(),
                       {"PROXY_URL=http://slow-lookup.test:1", "TALVORO_SLOW_LOOKUP_MARKS=" + lookup_marks().string()});
    return std::make_unique<RunningProgram>(kExecutable, std::vector<std::string>{"--bridge", socket().string()},
                                            with_preloaded_library(environment, kSlowLookupPreload, environ),
                                            output);
  }

  // Once the start is done (its line is read, or the bridge answers where the output is not read) and a
  // lookup has begun: it runs for 5 s from then.
  bool set_up_and_looking_up(RunningProgram& talvoro) const {
    constexpr auto kStartBound = std::chrono::seconds(60);
    const bool set_up = GetParam().output == OutputAtStart::Read
                            ? talvoro.wait_for_line(std::string(kSetupDone), kStartBound)
                            : eventually(
                                  [&] {
                                    auto bridge = BridgeClient::connect(socket());
                                    return bridge && bridge->request(Json{{"op", "ping"}}).has_value();
                                  },
                                  kStartBound);
    return set_up && eventually([&] { return std::filesystem::exists(lookup_marks()); }, kStartBound);
  }

  ProgramHome home_;
};

BridgeClient connected(const std::filesystem::path& socket) {
  auto bridge = BridgeClient::connect(socket);
  EXPECT_TRUE(bridge.has_value()) << bridge.error();
  return std::move(*bridge);
}

ProcessOutcome stop_by_sigterm(const Started& talvoro) { return talvoro.program.stop_within(SIGTERM, kStopBound); }

// The restart's own stop meets the lookup, and the stop signal comes once that stop has begun (the
// bridge is gone) or the program started again looks the host up anew.
ProcessOutcome stop_by_sigterm_during_a_restart(const Started& talvoro) {
  auto page = connected(talvoro.socket);
  const auto attached = page.request(Json{{"op", "attach"}, {"window", "main"}});
  if (!attached) {
    ADD_FAILURE() << attached.error();
    return talvoro.program.stop_within(SIGTERM, kStopBound);
  }
  EXPECT_TRUE(page.send(Json{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", "restart_app"}}));
  EXPECT_TRUE(eventually([&] {
    return !std::filesystem::exists(talvoro.socket) || read_lines(talvoro.lookup_marks).size() > 1;
  })) << "the restart did not begin";
  return talvoro.program.stop_within(SIGTERM, kStopBound);
}

ProcessOutcome stop_by_the_trays_quit(const Started& talvoro) {
  const auto quit = connected(talvoro.socket).request(Json{{"op", "tray_menu"}, {"item", "quit"}});
  EXPECT_TRUE(quit.has_value()) << quit.error();
  return talvoro.program.wait_within(kStopBound);
}

TEST_P(SlowLookupStopTest, EndsCleanWithoutWaitingForTheLookup) {
  auto talvoro = launch(GetParam().output);
  ASSERT_TRUE(set_up_and_looking_up(*talvoro)) << talvoro->output();
  const auto outcome = GetParam().stop(Started{*talvoro, socket(), lookup_marks()});
  expect_a_clean_stop(outcome, home_.path(), socket());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SlowLookupStopTest,
    ::testing::Values(StopPath{"sigterm", OutputAtStart::Read, stop_by_sigterm},
                      StopPath{"sigterm_during_a_restart", OutputAtStart::Read, stop_by_sigterm_during_a_restart},
                      StopPath{"the_trays_quit", OutputAtStart::Read, stop_by_the_trays_quit},
                      StopPath{"sigterm_with_the_output_full", OutputAtStart::FullAndUnread, stop_by_sigterm}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace talvoro::testing
