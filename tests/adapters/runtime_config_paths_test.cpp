/*
 * Runs the config folder lookup, the required-file check, the text reader, the YAML loaders and
 * the dictionary loader against throwaway folders, and compares paths, error texts and log lines
 * with what is expected. A typical test makes a temp root, writes its files, starts a log capture
 * and then calls the loader, because the capture has to be in place before the lines it should see
 * are logged. Larger groups of inputs sit in tables whose rows become separate tests. Inputs that
 * could hang or crash the parser are loaded in a child process, which hands its answer back as a
 * string.
 */
#include "adapters/config_loader/runtime_config_paths.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/executable_path.hpp"
#include "support/expected_error.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_names.hpp"
#include "support/time_limit.hpp"

namespace talvoro::adapters {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Makes the parent folders first, so a nested name such as "dictionary/d.yaml" needs no set-up of
// its own. Binary mode keeps the bytes exactly as given, which the tests with invalid UTF-8 rely
// on, and the stream closes on return, so the text is on disk before a loader opens the file.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// --- resolve ---------------------------------------------------------------------------------------

struct ResolveCase {
  std::string_view label;
  std::string_view executable;                   // relative to the temp root
  std::vector<std::string_view> config_folders;  // created before resolving, relative to the root
  // When no candidate exists this is the fallback path, which need not be among the created
  // folders.
  std::string_view expected;                     // relative to the root
};

// Together the rows fix the order: the bundle's Resources/configs, then configs beside the
// executable, then configs five folders above the executable's folder, and last the beside path
// again even though it does not exist. For p1/p2/p3/p4/p5/talvoro the start is p5, so four steps
// up reach p1 and the fifth reaches the root. The first row is nested two folders deep for the
// same reason: from p1/p2/X.app/Contents/MacOS five steps also end at the root, so both candidates
// exist and precedence is really put to the test.
const ResolveCase kResolveCases[] = {
    {"bundle resources win over the fifth ancestor",
     "p1/p2/X.app/Contents/MacOS/talvoro",
     {"p1/p2/X.app/Contents/Resources/configs", "configs"},
     "p1/p2/X.app/Contents/Resources/configs"},
    {"bundle resources win over a folder beside the executable",
     "X.app/Contents/MacOS/talvoro",
     {"X.app/Contents/Resources/configs", "X.app/Contents/MacOS/configs"},
     "X.app/Contents/Resources/configs"},
    {"bundle without resources falls to the folder beside",
     "X.app/Contents/MacOS/talvoro",
     {"X.app/Contents/MacOS/configs"},
     "X.app/Contents/MacOS/configs"},
    {"build copy beside the executable", "build/src/talvoro", {"build/src/configs"}, "build/src/configs"},
    {"build copy wins over the fifth ancestor",
     "p1/p2/p3/p4/p5/talvoro",
     {"p1/p2/p3/p4/p5/configs", "configs"},
     "p1/p2/p3/p4/p5/configs"},
    {"development checkout five folders up", "p1/p2/p3/p4/p5/talvoro", {"configs"}, "configs"},
    {"four folders up is not looked at", "p1/p2/p3/p4/p5/talvoro", {"p1/configs"}, "p1/p2/p3/p4/p5/configs"},
    {"nothing anywhere gives the folder beside", "p1/p2/p3/p4/p5/talvoro", {}, "p1/p2/p3/p4/p5/configs"},
    {"a Contents folder must be named exactly",
     "X.app/contents/MacOS/talvoro",
     {"X.app/contents/Resources/configs"},
     "X.app/contents/MacOS/configs"},
};

// Google Test finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; without it a failing row would be shown as raw bytes instead of its label.
void PrintTo(const ResolveCase& resolve_case, std::ostream* out) { *out << resolve_case.label; }

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

// Creates just the row's config folders and not the executable, so the lookup must work from the
// executable's path alone. The result is compared as a path, which also covers rows where the
// expected folder is absent.
TEST_P(Resolve, PicksTheFirstExistingCandidate) {
  const ResolveCase& resolve_case = GetParam();
  testing::TempDir root;
  for (const std::string_view folder : resolve_case.config_folders) {
    fs::create_directories(root.path() / folder);
  }
  const auto paths = RuntimeConfigPaths::resolve_for_executable(root.path() / resolve_case.executable);
  EXPECT_EQ(paths.configs_dir(), root.path() / resolve_case.expected);
}

// The test name comes from the label, and Google Test requires names to be unique within a suite,
// so two rows must not share a label.
INSTANTIATE_TEST_SUITE_P(Layouts, Resolve, ::testing::ValuesIn(kResolveCases),
                         [](const ::testing::TestParamInfo<ResolveCase>& info) {
                           return testing::test_name_from_label(info.param.label);
                         });

// A bare "talvoro" has an empty parent path, and it must give the same answer as having no
// executable path. Path comparison goes by the elements, so a plain "configs" would not equal the
// expected "./configs".
TEST(ResolveWithoutExecutable, UsesTheCurrentDirectory) {
  EXPECT_EQ(RuntimeConfigPaths::resolve_for_executable(std::nullopt).configs_dir(), fs::path(".") / "configs");
  EXPECT_EQ(RuntimeConfigPaths::resolve_for_executable(fs::path("talvoro")).configs_dir(),
            fs::path(".") / "configs");
}

TEST(ResolveRunningExecutable, StartsFromTheTestBinary) {
  const auto executable = common::current_executable_path();
  // Stops here on failure, since the next line dereferences the path.
  ASSERT_TRUE(executable);
  EXPECT_TRUE(fs::exists(*executable));
  EXPECT_EQ(RuntimeConfigPaths::resolve().configs_dir(),
            RuntimeConfigPaths::resolve_for_executable(executable).configs_dir());
}

// --- validate and read_config ----------------------------------------------------------------------

constexpr std::string_view kRequired[] = {
    "state_transitions.yaml", "process_map.yaml", "browser_title_rules.yaml",
    "error_codes.yaml",       "schema.sql",       "schema_v2.sql",
    "schema_v3.sql",          "schema_v4.sql",    "schema_v5.sql",
    "schema_v6.sql",
};

TEST(Validate, ListsEachMissingFileWithItsFullPathInTableOrder) {
  testing::TempDir root;
  for (const std::string_view name : kRequired) {
    if (name != "schema_v4.sql" && name != "state_transitions.yaml") {
      write_file(root.path() / name, "");
    }
  }
  const auto checked = RuntimeConfigPaths(root.path()).validate();
  ASSERT_FALSE(checked);
  EXPECT_THAT(checked.error(), ElementsAre("配置文件缺失: " + (root.path() / "state_transitions.yaml").string(),
                                           "配置文件缺失: " + (root.path() / "schema_v4.sql").string()));
}

// The text is an unclosed YAML sequence, which a parser would refuse; the check passes because it
// asks just for existence.
TEST(Validate, SucceedsWhenEveryFileExistsWhateverItHolds) {
  testing::TempDir root;
  for (const std::string_view name : kRequired) {
    write_file(root.path() / name, "not looked at: [");
  }
  EXPECT_TRUE(RuntimeConfigPaths(root.path()).validate());
}

// A missing folder is not reported as one error of its own: each required name is listed, ten in
// all. The count is tied to kRequired, so that table has to change together with the list
// validate() uses.
TEST(Validate, MissingFolderListsEveryFile) {
  testing::TempDir root;
  const auto checked = RuntimeConfigPaths(root.path() / "nowhere").validate();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().size(), std::size(kRequired));
}

// Multi-byte characters and the final newline must both come back, so the reader may neither trim
// nor convert the text.
TEST(ReadConfig, ReturnsTheWholeText) {
  testing::TempDir root;
  write_file(root.path() / "schema.sql", "-- 表结构\nCREATE TABLE t (id INTEGER);\n");
  const auto text = RuntimeConfigPaths(root.path()).read_config("schema.sql");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "-- 表结构\nCREATE TABLE t (id INTEGER);\n");
}

// Covers three different stages: a file that is not there, bytes that can be read but are not
// UTF-8 (0xff cannot occur in it), and a folder at the file's name. Each message has the same
// frame, with the full path in the middle and the reason at the end.
TEST(ReadConfig, FailuresNameThePathAndTheReason) {
  testing::TempDir root;
  write_file(root.path() / "broken.sql", "\xff\xfe not text");
  fs::create_directories(root.path() / "folder.sql");
  const RuntimeConfigPaths paths(root.path());

  EXPECT_EQ(paths.read_config("schema_v6.sql").error(),
            "读取配置 " + (root.path() / "schema_v6.sql").string() + " 失败: No such file or directory");
  EXPECT_EQ(paths.read_config("broken.sql").error(),
            "读取配置 " + (root.path() / "broken.sql").string() + " 失败: stream did not contain valid UTF-8");
  EXPECT_EQ(paths.read_config("folder.sql").error(),
            "读取配置 " + (root.path() / "folder.sql").string() + " 失败: Is a directory");
}

// --- the YAML loaders ------------------------------------------------------------------------------

TEST(LoadProcessMap, LogsTheEntryCountAndReturnsTheEntries) {
  testing::TempDir root;
  write_file(root.path() / "process_map.yaml",
             "version: 1\n"
             "processes:\n"
             "  - {executables: [Code], domain: code, scene: document, confidence: 0.85}\n"
             "  - {executables: [微信], domain: general, scene: chat_reply, confidence: 0.85}\n");
  testing::LogCapture log;
  const auto entries = RuntimeConfigPaths(root.path()).load_process_map();
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(entries->size(), 2U);
  EXPECT_THAT(log.lines(), ElementsAre("[config] 已加载进程映射表: 2 条规则"));
}

// An empty file is a valid map with no entries and still logs its count. The error code loader
// differs: it needs a version field and fails on a blank file.
TEST(LoadProcessMap, EmptyFileIsAnEmptyMap) {
  testing::TempDir root;
  write_file(root.path() / "process_map.yaml", "");
  testing::LogCapture log;
  const auto entries = RuntimeConfigPaths(root.path()).load_process_map();
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_TRUE(entries->empty());
  EXPECT_TRUE(log.contains("[config] 已加载进程映射表: 0 条规则"));
}

// Each YAML loader: a missing file gives the read error unchanged, a malformed one the parse text with the
// file's name; neither logs a load line.
struct LoaderFailureCase {
  std::string_view label;
  std::string_view file;
  std::string_view text;  // empty: the file is not written
  // Just the start of the message is compared, so a row does not depend on the parser's own
  // wording unless it spells that out, as the missing version field does.
  std::string_view expected_prefix;
};

// Brings three loaders with different result types down to one optional error text, which both
// failure suites share; callers take nullopt to mean that the file was read. Any name other than
// the first two goes to the error code loader, so a further YAML file needs a branch of its own
// here.
std::optional<std::string> loader_error(const RuntimeConfigPaths& paths, std::string_view file) {
  if (file == "process_map.yaml") {
    return testing::error_of(paths.load_process_map());
  }
  if (file == "browser_title_rules.yaml") {
    return testing::error_of(paths.load_browser_title_rules());
  }
  return testing::error_of(paths.load_error_codes());
}

// An empty text means that no file is written, so the blank error code file has to be "\n" rather
// than "". The other malformed rows are an unclosed sequence, a second document after "---", and a
// confidence of '1', which the quotes make a string instead of a number.
const LoaderFailureCase kLoaderFailures[] = {
    {"process map missing", "process_map.yaml", "", "读取配置 "},
    {"process map malformed", "process_map.yaml", "processes: [\n", "解析 process_map.yaml 失败: "},
    {"process map second document", "process_map.yaml", "version: a\n---\nversion: b\n",
     "解析 process_map.yaml 失败: "},
    {"title rules missing", "browser_title_rules.yaml", "", "读取配置 "},
    {"title rules quoted confidence", "browser_title_rules.yaml",
     "rules:\n  - {keywords: [a], domain: code, scene: document, confidence: '1'}\n",
     "解析 browser_title_rules.yaml 失败: "},
    {"error codes missing", "error_codes.yaml", "", "读取配置 "},
    {"error codes empty", "error_codes.yaml", "\n", "解析 error_codes.yaml 失败: missing field `version`"},
};

void PrintTo(const LoaderFailureCase& failure, std::ostream* out) { *out << failure.label; }

class LoaderFailures : public ::testing::TestWithParam<LoaderFailureCase> {};

// One body serves both kinds of row: a missing file is compared in full further down, a malformed
// one by its prefix.
TEST_P(LoaderFailures, ReturnTheirTextAndLogNothing) {
  const LoaderFailureCase& failure = GetParam();
  testing::TempDir root;
  if (!failure.text.empty()) {
    write_file(root.path() / failure.file, failure.text);
  }
  // Starts after the file is written and before the load, so an empty capture at the end means
  // that the failing loader itself logged nothing.
  testing::LogCapture log;
  const auto error = loader_error(RuntimeConfigPaths(root.path()), failure.file);
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, StartsWith(std::string(failure.expected_prefix)));
  // For a missing file the whole text is predictable, so the path and the reason are checked as
  // well as the prefix.
  if (failure.text.empty()) {
    EXPECT_EQ(*error,
              fmt::format("读取配置 {} 失败: No such file or directory", (root.path() / failure.file).string()));
  }
  EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(YamlFiles, LoaderFailures, ::testing::ValuesIn(kLoaderFailures),
                         [](const ::testing::TestParamInfo<LoaderFailureCase>& info) {
                           return testing::test_name_from_label(info.param.label);
                         });

// Files that once hung the start-up (a stray "," made the document reader loop for ever) or overflowed
// its stack (a number check that recursed per digit). Each runs in a child process with a time limit, so
// a hang or a crash fails its own case.
struct BrokenFileCase {
  std::string_view label;
  std::string_view file;  // "dictionary/d.yaml" for the dictionary folder
  // Owns its text, unlike the string_view fields of the other tables, because many rows are joined
  // at run time and a view of such a temporary would dangle.
  std::string text;
};

std::string long_digits(std::size_t count) { return std::string(count, '9'); }

// Both openings stop right before a number; a row adds the digits and "}\n" to close the entry.
// They have to stay above kBrokenFiles, as dynamic initialisation within a source file runs in
// order of definition and the table reads them.
const std::string kProcessEntry = "processes:\n  - {executables: [a], domain: code, scene: command, confidence: ";
const std::string kTitleRule = "rules:\n  - {keywords: [a], domain: code, scene: document, confidence: 1, priority: ";

// Two families of input, run against each loader they can apply to. The first puts a comma where
// no value or separator is allowed: alone, after a complete sequence, after an anchor, or after a
// finished mapping. The second gives a number 100000 digits long, also with a minus sign and in
// hex, which is far outside what the field can hold and so must end in a parse error rather than
// in a value.
const BrokenFileCase kBrokenFiles[] = {
    {"process map of a lone comma", "process_map.yaml", ","},
    {"process map with a comma after a flow sequence", "process_map.yaml", "[a],"},
    {"process map of an anchor and a comma", "process_map.yaml", "&a ,"},
    {"process map with a comma after its mapping", "process_map.yaml", "processes: []\n,\n"},
    {"title rules of a lone comma", "browser_title_rules.yaml", ","},
    {"title rules with a comma after a flow sequence", "browser_title_rules.yaml", "[a],"},
    {"title rules of an anchor and a comma", "browser_title_rules.yaml", "&a ,"},
    {"error codes of a lone comma", "error_codes.yaml", ","},
    {"error codes with a comma after a flow sequence", "error_codes.yaml", "[a],"},
    {"error codes of an anchor and a comma", "error_codes.yaml", "&a ,"},
    {"dictionary of a lone comma", "dictionary/d.yaml", ","},
    {"dictionary with a comma after a flow sequence", "dictionary/d.yaml", "[a],"},
    {"dictionary of an anchor and a comma", "dictionary/d.yaml", "&a ,"},
    {"process map confidence of 100000 digits", "process_map.yaml", kProcessEntry + long_digits(100'000) + "}\n"},
    {"title rule confidence of 100000 digits", "browser_title_rules.yaml",
     "rules:\n  - {keywords: [a], domain: code, scene: document, confidence: " + long_digits(100'000) + "}\n"},
    {"title rule priority of 100000 digits", "browser_title_rules.yaml", kTitleRule + long_digits(100'000) + "}\n"},
    {"dictionary priority of 100000 digits", "dictionary/d.yaml",
     "entries:\n  - {term: a, priority: " + long_digits(100'000) + "}\n"},
    {"title rule priority of 100000 digits after a minus", "browser_title_rules.yaml",
     kTitleRule + "-" + long_digits(100'000) + "}\n"},
    {"title rule priority of 100000 hex digits", "browser_title_rules.yaml",
     kTitleRule + "0x" + std::string(100'000, 'f') + "}\n"},
};

void PrintTo(const BrokenFileCase& broken, std::ostream* out) { *out << broken.label; }

// The loader's error text for the file, or the dictionary folder's skip line.
std::string load_broken(const RuntimeConfigPaths& paths, std::string_view file) {
  // The dictionary loader returns entries and no error, so its failure can be seen just in the
  // log. The capture is opened in here because this function runs in the child process, where the
  // lines are written.
  if (file.starts_with("dictionary/")) {
    testing::LogCapture log;
    const auto entries = paths.load_all_dictionaries();
    const auto skipped = log.with_prefix("[config] ⚠ 跳过词典: ");
    // Needs no entries and exactly one skip line, which also makes front() valid. Anything else
    // gives a text that cannot match the expected prefix, so the test fails with a readable
    // reason.
    return entries.empty() && skipped.size() == 1 ? skipped.front() : "dictionary read as valid";
  }
  return loader_error(paths, file).value_or("read as valid");
}

class BrokenFiles : public ::testing::TestWithParam<BrokenFileCase> {};

// The file is written by the parent and just the load runs in the child, so the ten seconds cover
// the parser and not the set-up.
TEST_P(BrokenFiles, GiveTheParseErrorQuicklyInsteadOfHangingOrCrashing) {
  const BrokenFileCase& broken = GetParam();
  testing::TempDir root;
  write_file(root.path() / broken.file, broken.text);
  const RuntimeConfigPaths paths(root.path());

  const auto run =
      testing::run_in_child_within(std::chrono::seconds{10}, [&] { return load_broken(paths, broken.file); });

  // Checked before the result, because a child that was stopped or crashed has no answer worth
  // comparing, and the outcome's description then appears in the failure.
  ASSERT_EQ(testing::describe(run.outcome), "finished");
  // The dictionary message names the bare file d.yaml, while the table's name for it carries the
  // folder, so that prefix is written out instead of being formatted from broken.file.
  const std::string expected_prefix =
      broken.file.starts_with("dictionary/")
          ? "[config] ⚠ 跳过词典: 解析词典 d.yaml 失败: "
          : fmt::format("解析 {} 失败: ", broken.file);
  EXPECT_THAT(run.result, StartsWith(expected_prefix));
}

INSTANTIATE_TEST_SUITE_P(YamlFiles, BrokenFiles, ::testing::ValuesIn(kBrokenFiles),
                         [](const ::testing::TestParamInfo<BrokenFileCase>& info) {
                           return testing::test_name_from_label(info.param.label);
                         });

TEST(LoadProcessMap, AConfidenceWrittenWithThousandsOfDigitsIsStillItsValue) {
  testing::TempDir root;
  write_file(root.path() / "process_map.yaml", kProcessEntry + "0.5" + std::string(100'000, '0') + "}\n");
  const RuntimeConfigPaths paths(root.path());

  const auto run = testing::run_in_child_within(std::chrono::seconds{10}, [&] {
    testing::LogCapture log;
    const auto entries = paths.load_process_map();
    // The size test guards front(), and the confidence is turned into text because the child's
    // answer is compared as a string.
    return entries && entries->size() == 1 ? fmt::format("{}", entries->front().confidence) : "not read";
  });

  ASSERT_EQ(testing::describe(run.outcome), "finished");
  EXPECT_EQ(run.result, "0.5");
}

// The third process name contains double quotes, which the log must escape as \" inside its quoted
// list, while the Chinese characters stay as they are. The raw string literal shows the line just
// as it is logged.
TEST(LoadBrowserTitleRules, LogsTheRuleCountAndTheBrowsersQuoted) {
  testing::TempDir root;
  write_file(root.path() / "browser_title_rules.yaml",
             "applies_to_processes: [Safari, Safari浏览器, 'Odd \"Name\"']\n"
             "rules:\n"
             "  - {keywords: [GitHub], domain: code, scene: document, confidence: 0.8}\n");
  testing::LogCapture log;
  const auto rules = RuntimeConfigPaths(root.path()).load_browser_title_rules();
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_THAT(
      log.lines(),
      ElementsAre(
          R"([config] 已加载浏览器标题规则: 1 条规则, 适用进程: ["Safari", "Safari浏览器", "Odd \"Name\""])"));
}

// Three codes are written but ERR_X_001 stands in both categories, so the catalogue holds two and
// the log gives that same number, not the number of lines in the file.
TEST(LoadErrorCodes, CountsDistinctCodesAndLogsTheVersionAsWritten) {
  testing::TempDir root;
  write_file(
      root.path() / "error_codes.yaml",
      "version: 3\n"
      "categories:\n"
      "  a: {prefix: X, codes: [{code: ERR_X_001, name: n, severity: s, user_message: m, default_action: d}]}\n"
      "  b: {prefix: X, codes: [{code: ERR_X_001, name: n, severity: s, user_message: m, default_action: d},\n"
      "                         {code: ERR_X_002, name: n, severity: s, user_message: m, default_action: d}]}\n");
  testing::LogCapture log;
  const auto catalogue = RuntimeConfigPaths(root.path()).load_error_codes();
  ASSERT_TRUE(catalogue) << catalogue.error();
  EXPECT_EQ(catalogue->size(), 2U);
  EXPECT_THAT(log.lines(), ElementsAre("[config] 已加载错误码定义: 2 条 (version=3)"));
}

// --- the dictionary folder -------------------------------------------------------------------------

TEST(LoadAllDictionaries, MissingFolderLogsItsPathAndNoTotal) {
  testing::TempDir root;
  testing::LogCapture log;
  EXPECT_TRUE(RuntimeConfigPaths(root.path()).load_all_dictionaries().empty());
  EXPECT_THAT(log.lines(), ElementsAre("[config] 词典目录不存在: " + (root.path() / "dictionary").string()));
}

// Goes through each way a folder entry can be treated. a.yml gives two entries and e.yaml is valid
// with none; b.YAML, c.txt and d.yaml.bak are passed over for their extension; f.yaml fails on a
// priority of 256, g.yaml on invalid UTF-8 and h.yaml for being a folder. One bad file must not
// stop the others from loading.
TEST(LoadAllDictionaries, ReadsOnlyLowerCaseYamlFilesAndSkipsBrokenOnes) {
  testing::TempDir root;
  const fs::path folder = root.path() / "dictionary";
  write_file(folder / "a.yml", "entries:\n  - term: 微信\n  - term: GitHub\n    priority: 80\n");
  write_file(folder / "b.YAML", "entries:\n  - term: never\n");
  write_file(folder / "c.txt", "entries:\n  - term: never\n");
  write_file(folder / "d.yaml.bak", "entries:\n  - term: never\n");
  write_file(folder / "e.yaml", "");
  write_file(folder / "f.yaml", "entries:\n  - term: too high\n    priority: 256\n");
  write_file(folder / "g.yaml", "entries:\n  - term: \xff\n");
  fs::create_directories(folder / "h.yaml");

  testing::LogCapture log;
  const auto entries = RuntimeConfigPaths(root.path()).load_all_dictionaries();

  // Stops the test if the count is wrong, since the next lines index into the entries.
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].term, "微信");
  EXPECT_EQ(entries[1].priority, 80);
  // Contains leaves the order of the per-file lines open; just the total has a fixed place, the
  // last.
  const auto lines = log.lines();
  EXPECT_THAT(lines, ::testing::Contains("[config] 已加载词典 a.yml: 2 条词条"));
  EXPECT_THAT(lines, ::testing::Contains("[config] 已加载词典 e.yaml: 0 条词条"));
  EXPECT_THAT(lines, ::testing::Contains(StartsWith("[config] ⚠ 跳过词典: 解析词典 f.yaml 失败: ")));
  EXPECT_THAT(lines, ::testing::Contains("[config] ⚠ 跳过词典: 读取词典 " + (folder / "g.yaml").string() +
                                         " 失败: stream did not contain valid UTF-8"));
  EXPECT_THAT(lines, ::testing::Contains("[config] ⚠ 跳过词典: 读取词典 " + (folder / "h.yaml").string() +
                                         " 失败: Is a directory"));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("never"))));
  // Two loaded files, three skipped ones and the total make six, so the three files passed over
  // for their extension left no line.
  EXPECT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines.back(), "[config] 总计加载 2 条词典词条");
}

// Something does exist at the name here, so the missing-folder line is not logged; the result is
// an empty list with a total of 0.
TEST(LoadAllDictionaries, FolderThatIsAFileCountsAsEmpty) {
  testing::TempDir root;
  write_file(root.path() / "dictionary", "not a folder");
  testing::LogCapture log;
  EXPECT_TRUE(RuntimeConfigPaths(root.path()).load_all_dictionaries().empty());
  EXPECT_THAT(log.lines(), ElementsAre("[config] 总计加载 0 条词典词条"));
}

// --- the setup hook's check ------------------------------------------------------------------------

TEST(LogConfigFolderCheck, LogsTheFolderThenEachMissingFile) {
  testing::TempDir root;
  for (const std::string_view name : kRequired) {
    if (name != "error_codes.yaml") {
      write_file(root.path() / name, "");
    }
  }
  testing::LogCapture log;
  log_config_folder_check(RuntimeConfigPaths(root.path()));
  EXPECT_THAT(log.lines(), ElementsAre("[config] 配置根目录: " + root.path().string(),
                                       "[config] ⚠ 配置文件缺失: " + (root.path() / "error_codes.yaml").string()));
}

// The success line takes the place of the warnings, so exactly two lines are expected.
TEST(LogConfigFolderCheck, LogsSuccessWhenEverythingIsThere) {
  testing::TempDir root;
  for (const std::string_view name : kRequired) {
    write_file(root.path() / name, "");
  }
  testing::LogCapture log;
  log_config_folder_check(RuntimeConfigPaths(root.path()));
  EXPECT_THAT(log.lines(),
              ElementsAre("[config] 配置根目录: " + root.path().string(), "[config] 所有必须配置文件校验通过"));
}

}  // namespace
}  // namespace talvoro::adapters
