#include "core/telemetry_service/json_lines_file.hpp"

#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/telemetry_service/telemetry_service.hpp"
#include "support/file_modes.hpp"
#include "support/json_lines.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::core {
namespace {

TEST(JsonLinesFile, AppendsAtTheEndAndCreatesTheFile) {
  testing::TempDir temp;
  const auto file = temp.path() / "x.jsonl";
  ASSERT_TRUE(append_json_line_text(common::PrivateFolder(temp.path()), "x.jsonl", R"({"a":1})").has_value());
  ASSERT_TRUE(append_json_line_text(common::PrivateFolder(temp.path()), "x.jsonl", R"({"b":"中文"})").has_value());
  EXPECT_EQ(testing::read_lines(file), (std::vector<std::string>{R"({"a":1})", R"({"b":"中文"})"}));
  EXPECT_TRUE(testing::ends_with_complete_line(file));
}

TEST(JsonLinesFile, MissingFolderIsTheSystemsMessage) {
  testing::TempDir temp;
  EXPECT_EQ(append_json_line_text(common::PrivateFolder(temp.path() / "missing"), "x.jsonl", "{}").error(), "No such file or directory");
}

// A link where the file should be is not written through, whatever it points at.
TEST(JsonLinesFile, ALinkInPlaceOfTheFileIsRefusedAndItsTargetLeftAlone) {
  testing::TempDir temp;
  testing::TempDir outside;
  testing::write_file_with_mode(outside.path() / "notes.txt", "the user's own notes\n", 0644);
  const testing::OutsideFile target(outside.path() / "notes.txt");
  std::filesystem::create_symlink(target.path(), temp.path() / "x.jsonl");

  const auto appended = append_json_line_text(common::PrivateFolder(temp.path()), "x.jsonl", R"({"a":1})");
  EXPECT_EQ(appended.has_value() ? "appended" : appended.error(),
            "refused: a link stands where the program keeps its own folder or file");
  EXPECT_TRUE(target.unchanged());
}

// Threads of the same process, each with its own file handle, as the telemetry calls are made.
TEST(JsonLinesFile, ConcurrentWritersNeverMixTheirLines) {
  testing::TempDir temp;
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        // Lines from 60 bytes to well past a pipe buffer (4 KiB), with multi-byte characters.
        const std::string padding(static_cast<std::size_t>((i * 37) % 6000), 'x');
        const PerfTrace trace{.trace_id = fmt::format("trace-{}-{}", t, i), .task_id = "任务" + padding,
                              .result = "success"};
        TelemetryService::append_json_line(common::PrivateFolder(temp.path()), trace);
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  const auto file = temp.path() / "perf_traces.jsonl";
  EXPECT_TRUE(testing::ends_with_complete_line(file));
  const auto lines = testing::read_json_lines(file);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  std::set<std::string> trace_ids;
  for (const auto& line : lines) {
    trace_ids.insert(line.at("trace_id").get<std::string>());
  }
  EXPECT_EQ(trace_ids.size(), lines.size());
}

}  // namespace
}  // namespace talvoro::core
