// The entry point in process: the context thread's 8 MiB stack, status 101 when the context cannot be
// built, the multi-instance switch and the command line.

#include <pthread.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/context_thread.hpp"
#include "main/run_app.hpp"
#include "app/context/app_identity.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"

namespace talvoro::main {
namespace {

// Checks start-up in layers: the thread that builds the context, run_app's failure status, the
// multi-instance decision and the command-line parser are called in process, and the built
// executable is then run as a child. The parser cases hand over argv arrays and read back either
// entry options or an error text. That error text is also what the child prints before its usage
// when it ends with status 2.
TEST(ContextThreadTest, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::thread::id builder;
  const auto built = build_context_on_thread([&]() -> std::expected<framework::Context, std::string> {
    pthread_attr_t attributes;
    // Fills the attributes from the running thread itself, so this has to execute inside the
    // factory; called from the test's body it would measure the test's own thread.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    builder = std::this_thread::get_id();
    framework::Context context;
    context.identity.product_name = "built";
    return context;
  });
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->identity.product_name, "built");
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_TRUE(builder != std::this_thread::get_id());
}

// A factory can fail by returning an error or by throwing, and both must give the same status and
// log line. An exception that left a std::thread's function would call std::terminate, so it has
// to be caught on the building thread.
TEST(RunAppTest, AContextThatCannotBeBuiltEndsTheStartUpWithStatus101) {
  struct Case {
    std::string name;
    ContextFactory factory;
  };
  const std::vector<Case> cases{
      {"error", [] { return std::expected<framework::Context, std::string>(std::unexpected(std::string("bad pattern"))); }},
      {"exception", []() -> std::expected<framework::Context, std::string> { throw std::runtime_error("bad pattern"); }},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so the second cannot pass on the line the first one logged.
    testing::LogCapture log;
    EntryOptions options;
    options.arguments = {"talvoro"};
    options.env = [](std::string_view) { return std::optional<std::string>{}; };
    options.context_factory = c.factory;
    EXPECT_EQ(run_app(std::move(options)), 101) << c.name;
    EXPECT_THAT(log.lines(), ::testing::Contains("the generated application context panicked during creation: bad pattern"))
        << c.name;
  }
}

TEST(RunAppTest, OnlyExactlyOneAllowsASecondInstance) {
  // Values such as "1 " and "01" would pass if the text were trimmed or read as a number; only an
  // exact comparison refuses them.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {"1", true}, {std::nullopt, false}, {"", false}, {"true", false}, {"1 ", false}, {" 1", false}, {"01", false}};
  for (const auto& [value, allowed] : cases) {
    // Answers for one name only, so the "1" case fails if the switch is looked up under another.
    const common::EnvLookup env = [value](std::string_view name) {
      return name == "VEKO_ALLOW_MULTI_INSTANCE" ? value : std::nullopt;
    };
    EXPECT_EQ(multi_instance_allowed(env), allowed) << value.value_or("(unset)");
  }
}

TEST(RunAppTest, TheCommandLineNamesTheBridgeSocketAndKeepsEverythingElse) {
  std::vector<std::string> words{"talvoro", "--bridge", "/run/t/b.sock", "talvoro://auth-callback?x=1"};
  std::vector<char*> argv;
  // The pointers refer into the strings of `words`, which must not be changed or resized
  // afterwards. No null pointer ends the array, so the parser has to stop at argc.
  for (auto& word : words) argv.push_back(word.data());
  const auto parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->bridge_socket, std::filesystem::path("/run/t/b.sock"));
  // Of the four words, the flag and its path are consumed; the program name and the link remain,
  // in order.
  EXPECT_THAT(parsed->arguments, ::testing::ElementsAre("talvoro", "talvoro://auth-callback?x=1"));

  std::vector<std::string> equals{"talvoro", "--bridge=/tmp/b.sock"};
  std::vector<char*> argv2{equals[0].data(), equals[1].data()};
  EXPECT_EQ(parse_command_line(2, argv2.data())->bridge_socket, std::filesystem::path("/tmp/b.sock"));

  std::vector<std::string> missing{"talvoro", "--bridge"};
  std::vector<char*> argv3{missing[0].data(), missing[1].data()};
  EXPECT_EQ(parse_command_line(2, argv3.data()).error(), "--bridge needs the path of its socket");

  std::vector<std::string> plain{"talvoro"};
  std::vector<char*> argv4{plain[0].data()};
  EXPECT_FALSE(parse_command_line(1, argv4.data())->bridge_socket.has_value()) << "off unless asked for";
}

// Callers read the result after `words` and `argv` are gone, so the returned options must own
// their texts.
std::expected<EntryOptions, std::string> parse_words(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(RunAppTest, TheLoginItemMarkerIsAFlagNotAnArgument) {
  const auto marked = parse_words({"talvoro", "--launched-at-login", "talvoro://auth-callback?x=1"});
  ASSERT_TRUE(marked.has_value());
  EXPECT_TRUE(marked->launched_at_login);
  EXPECT_THAT(marked->arguments, ::testing::ElementsAre("talvoro", "talvoro://auth-callback?x=1"));
  EXPECT_FALSE(parse_words({"talvoro"})->launched_at_login);
  // Unlike --bridge, the marker takes no value, and the form with "=" makes the whole parse fail.
  EXPECT_FALSE(parse_words({"talvoro", "--launched-at-login=1"}).has_value());
}

TEST(RunAppTest, HelpAndVersionFlagsAskForTextInsteadOfARun) {
  struct Case {
    std::string label;
    std::vector<std::string> words;
    EntryAction action;
  };
  // In the last row the parser must take the socket path as the value of --bridge and still reach
  // --help after it.
  const std::vector<Case> cases{
      {"plain", {"talvoro"}, EntryAction::Run},
      {"deep link", {"talvoro", "talvoro://auth-callback?x=1"}, EntryAction::Run},
      {"help", {"talvoro", "--help"}, EntryAction::ShowHelp},
      {"short help", {"talvoro", "-h"}, EntryAction::ShowHelp},
      {"version", {"talvoro", "--version"}, EntryAction::ShowVersion},
      {"short version", {"talvoro", "-V"}, EntryAction::ShowVersion},
      {"help after bridge", {"talvoro", "--bridge", "/tmp/b.sock", "--help"}, EntryAction::ShowHelp},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_words(c.words);
    ASSERT_TRUE(parsed.has_value()) << c.label;
    EXPECT_EQ(parsed->action, c.action) << c.label;
  }
}

TEST(RunAppTest, AnUnknownFlagIsRefusedByName) {
  // "--bridgex" would slip through a match on the prefix "--bridge", and a lone "-" counts as an
  // option, not as an argument.
  for (const std::string flag : {"--bogus", "-x", "--bridgex", "-"}) {
    const auto parsed = parse_words({"talvoro", flag});
    ASSERT_FALSE(parsed.has_value()) << flag;
    EXPECT_EQ(parsed.error(), "unknown option: " + flag);
  }
}

TEST(RunAppTest, TheBinaryPrintsUsageOrVersionAndEndsWithoutStarting) {
  const auto help = testing::run_program(TALVORO_EXECUTABLE, {}, std::nullopt, std::nullopt, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.output, ::testing::StartsWith("usage: talvoro"));
  EXPECT_THAT(help.output, ::testing::HasSubstr("TALVORO_REPLAY_INPUT"));
  // A bootstrap line in the output would mean that start-up had begun before the help was printed.
  EXPECT_THAT(help.output, ::testing::Not(::testing::HasSubstr("[bootstrap]")));

  const auto version = testing::run_program(TALVORO_EXECUTABLE, {}, std::nullopt, std::nullopt, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // Compares the whole output, so a single extra log line fails it.
  EXPECT_EQ(version.output, "talvoro " + std::string(app::context::kVersion) + "\n");

  const auto unknown = testing::run_program(TALVORO_EXECUTABLE, {}, std::nullopt, std::nullopt, {"--bogus"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_THAT(unknown.output, ::testing::StartsWith("talvoro: unknown option: --bogus\n\nusage: talvoro"));
}

}  // namespace
}  // namespace talvoro::main
