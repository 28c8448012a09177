// The entry point in process: the context thread's 8 MiB stack, status 101 when the context cannot be
// built, the multi-instance switch and the command line.

#include <pthread.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/context_thread.hpp"
#include "main/run_app.hpp"
#include "support/log_capture.hpp"

namespace talvoro::main {
namespace {

TEST(ContextThreadTest, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::thread::id builder;
  const auto built = build_context_on_thread([&]() -> std::expected<framework::Context, std::string> {
    pthread_attr_t attributes;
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
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {"1", true}, {std::nullopt, false}, {"", false}, {"true", false}, {"1 ", false}, {" 1", false}, {"01", false}};
  for (const auto& [value, allowed] : cases) {
    const common::EnvLookup env = [value](std::string_view name) {
      return name == "VEKO_ALLOW_MULTI_INSTANCE" ? value : std::nullopt;
    };
    EXPECT_EQ(multi_instance_allowed(env), allowed) << value.value_or("(unset)");
  }
}

TEST(RunAppTest, TheCommandLineNamesTheBridgeSocketAndKeepsEverythingElse) {
  std::vector<std::string> words{"talvoro", "--bridge", "/run/t/b.sock", "talvoro://auth-callback?x=1"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  const auto parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->bridge_socket, std::filesystem::path("/run/t/b.sock"));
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

}  // namespace
}  // namespace talvoro::main
