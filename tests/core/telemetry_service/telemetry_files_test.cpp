// The JSON-lines files of telemetry, read back and parsed as a log reader would.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/telemetry_service/audio_pipeline_record.hpp"
#include "core/telemetry_service/startup_trace.hpp"
#include "core/telemetry_service/telemetry_log_dir.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "support/child_process.hpp"
#include "support/file_modes.hpp"
#include "support/json_lines.hpp"
#include "support/lock_held_elsewhere.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::core {
namespace {

using namespace std::chrono;
using common::json::dump;

// 2026-12-15T11:22:16.120Z
const system_clock::time_point kNow = system_clock::time_point{milliseconds{1'797'333'736'120}};

// The only code in this catalogue is ERR_ASR_009. The tests pick the form of an error line by the
// code they record: this one gives the catalogue form, any other the plain ErrorLog form.
ErrorCatalogue catalogue() {
  return {{"ERR_ASR_009",
           ErrorDefinition{.code = "ERR_ASR_009", .name = "asr_timeout", .category = "asr", .severity = "warning",
                           .user_message = "识别超时，请重试", .default_action = "retry"}}};
}

// Each test gets a fresh temporary folder and a clock standing at kNow with an offset of eight
// hours, so 11:22:16.120Z is written as 19:22:16.120+08:00. The fixture only names the telemetry
// folder and does not create it. A test therefore builds a service, calls something that makes the
// folder, or makes it itself.
class TelemetryFiles : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return temp_.path() / "dictavo" / "telemetry"; }
  std::filesystem::path file(std::string_view name) const { return folder() / name; }
  common::PrivateFolder private_folder() const { return common::PrivateFolder(folder()); }

  testing::TempDir temp_;
  testing::ManualClock clock_{kNow, hours{8}};
};

TEST_F(TelemetryFiles, CreatesItsFolderWithMissingParents) {
  // The nullptr is the database: the tests here run without one, so only the files are exercised.
  const TelemetryService telemetry(private_folder(), nullptr, clock_);
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  EXPECT_EQ(telemetry.folder().path(), folder());
}

// The lines may hold dictated text: the folder and the files are the owner's only.
TEST_F(TelemetryFiles, TheFolderAndTheFilesAreTheOwnersOnly) {
  // With this umask a plain create gives folders 0755 and files 0644. The 0700 and 0600 expected
  // below can then only come from the code asking for them, not from a strict umask in the
  // environment of the test run.
  const testing::ScopedUmask usual(022);
  const TelemetryService telemetry(private_folder(), nullptr, clock_);
  // The next three calls take the three ways a line gets out, one for each file: the service's own
  // method, the static append and the free function for audio records.
  telemetry.record_error(ErrorLog{.error_code = "ERR_X", .stage = "runtime", .message = "m"});
  TelemetryService::append_json_line(private_folder(), PerfTrace{.trace_id = "trace-1", .result = "success"});
  append_audio_pipeline_record_in(private_folder(), AudioPipelineRecord{.trace_id = "trace-1"});

  EXPECT_EQ(testing::file_mode(folder()), 0700u);
  for (const char* name : {"error_logs.jsonl", "perf_traces.jsonl", "audio_pipeline.jsonl"}) {
    EXPECT_EQ(testing::file_mode(file(name)), 0600u) << name;
  }
}

TEST_F(TelemetryFiles, FilesAnEarlierRunLeftOpenAreTightenedAtCreation) {
  const testing::ScopedUmask usual(022);
  std::filesystem::create_directories(folder());
  for (const char* name : {"error_logs.jsonl", "perf_traces.jsonl", "audio_pipeline.jsonl"}) {
    std::ofstream(file(name)) << "{}\n";
    // Guards the premise: were the files already 0600 here, the checks below would pass without
    // anything having been tightened.
    ASSERT_EQ(testing::file_mode(file(name)), 0644u);
  }
  // No line is recorded after this, so the constructor alone has to tighten the folder and the
  // files already in it. Left to the first append, old lines would stay readable by others until
  // something new was logged.
  const TelemetryService telemetry(private_folder(), nullptr, clock_);
  EXPECT_EQ(testing::file_mode(folder()), 0700u);
  for (const char* name : {"error_logs.jsonl", "perf_traces.jsonl", "audio_pipeline.jsonl"}) {
    EXPECT_EQ(testing::file_mode(file(name)), 0600u) << name;
  }
}

TEST_F(TelemetryFiles, KnownCodeGivesTheTenKeyLineInAlphabeticalOrder) {
  TelemetryService telemetry(private_folder(), nullptr, clock_);
  testing::LogCapture log;
  telemetry.set_error_codes(catalogue());
  EXPECT_TRUE(log.contains("[telemetry] 已加载 1 条错误码定义"));

  // task_id is left unset and must come out as null. The name, severity and user message are not
  // given by the caller either: those that appear in the line are looked up by code in the
  // catalogue.
  telemetry.record_error(ErrorLog{.trace_id = "trace-1", .error_code = "ERR_ASR_009", .stage = "runtime",
                                  .message = "stream timeout after 5000ms"});
  const auto lines = testing::read_lines(file("error_logs.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"({"category":"asr","code":"ERR_ASR_009","default_action":"retry",)"
            R"("message":"stream timeout after 5000ms","severity":"warning","stage":"runtime","task_id":null,)"
            R"("timestamp":"2026-12-15T19:22:16.120+08:00","trace_id":"trace-1","user_message":"识别超时，请重试"})");
}

TEST_F(TelemetryFiles, UnknownCodeGivesTheErrorLogLineWithTheMessageRedacted) {
  TelemetryService telemetry(private_folder(), nullptr, clock_);
  telemetry.set_error_codes(catalogue());
  const std::string dictated = "帮我给张经理发一封邮件说明天上午十点的会议改到下午三点并抄送财务部";
  // The catalogue is loaded but has no ERR_LLM_002, so the line takes the ErrorLog form, without
  // timestamp or user message. The length kept in place of the text counts characters, not bytes:
  // the sentence has 33 characters, which are 99 bytes in UTF-8.
  telemetry.record_error(ErrorLog{.trace_id = "trace-2", .task_id = "task-2", .error_code = "ERR_LLM_002",
                                  .stage = "runtime", .message = dictated});
  const auto lines = testing::read_lines(file("error_logs.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"trace_id":"trace-2","task_id":"task-2","error_code":"ERR_LLM_002","stage":"runtime",)"
                      R"("message":"redacted_message len=33"})");
}

TEST_F(TelemetryFiles, WithoutACatalogueEveryErrorIsAnErrorLogLine) {
  // set_error_codes is not called, so even ERR_ASR_009, which the catalogue above knows, takes the
  // plain form. The blocking variant must append to the same file, after the first line.
  const TelemetryService telemetry(private_folder(), nullptr, clock_);
  telemetry.record_error(ErrorLog{.error_code = "ERR_ASR_009", .stage = "runtime", .message = "timeout"});
  telemetry.record_error_blocking(ErrorLog{.error_code = "ERR_AUD_001", .stage = "runtime", .message = "no mic"});
  const auto lines = testing::read_json_lines(file("error_logs.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(dump(lines[0]), R"({"trace_id":null,"task_id":null,"error_code":"ERR_ASR_009","stage":"runtime",)"
                            R"("message":"timeout"})");
  EXPECT_EQ(lines[1].at("error_code"), "ERR_AUD_001");
}

TEST_F(TelemetryFiles, TraceWithoutDatabaseIsStillWrittenRedacted) {
  const TelemetryService telemetry(private_folder(), nullptr, clock_);
  const TaskArchive archive{.perf = PerfTrace{.trace_id = "trace-3", .task_id = "task-3",
                                              .press_type = PressType::Translation,
                                              .record_start_at = "2026-12-15T19:22:10.000+08:00",
                                              .result = "翻译结果：hello world"},
                            .asr_provider = "volc"};
  // The missing database is reported in the row part of the result, and the line is written all
  // the same: the file does not depend on the insert succeeding. The result text, which here holds
  // a translation, is replaced as a whole, while ids and times are kept.
  EXPECT_EQ(telemetry.record_trace_from_archive_blocking(archive).row.error(), "TelemetryService 未配置 DB");
  const auto lines = testing::read_lines(file("perf_traces.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"({"trace_id":"trace-3","task_id":"task-3","press_type":"translation",)"
            R"("record_start_at":"2026-12-15T19:22:10.000+08:00","record_end_at":null,"asr_start_at":null,)"
            R"("asr_end_at":null,"organize_start_at":null,"organize_end_at":null,"inject_start_at":null,)"
            R"("inject_end_at":null,"result":"redacted_result","error_code":null})");
}

TEST_F(TelemetryFiles, AppendJsonLineWritesTheTraceAsGiven) {
  // No service is built in this test to create the folder, so it has to exist before the static
  // append.
  std::filesystem::create_directories(folder());
  TelemetryService::append_json_line(private_folder(), PerfTrace{.trace_id = "t", .task_id = "k", .result = "anything"});
  const auto lines = testing::read_json_lines(file("perf_traces.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  // The static append does not redact. Redaction belongs to the service's recording methods, so
  // whatever a caller hands to this one reaches the file word for word.
  EXPECT_EQ(lines[0].at("result"), "anything");
}

TEST_F(TelemetryFiles, StartupTraceIsOneRedactedLinePerLaunch) {
  testing::LogCapture log;
  for (int launch = 0; launch < 2; ++launch) {
    // A new service for each round stands for a new launch. The second must add to the file the
    // first one left, not truncate it.
    append_startup_trace(TelemetryService(private_folder(), nullptr, clock_));
  }
  const auto lines = testing::read_lines(file("perf_traces.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line, R"({"trace_id":"startup","task_id":"system","press_type":"short","record_start_at":null,)"
                    R"("record_end_at":null,"asr_start_at":null,"asr_end_at":null,"organize_start_at":null,)"
                    R"("organize_end_at":null,"inject_start_at":null,"inject_end_at":null,)"
                    R"("result":"redacted_result","error_code":null})");
  }
  EXPECT_EQ(log.with_prefix("[telemetry] 启动 trace 已写入 (JSONL-only)").size(), 2u);
  // The trace itself still says app_started; the text is replaced on the way to the file, which is
  // why the lines above show redacted_result.
  EXPECT_EQ(startup_perf_trace().result, "app_started");
}

TEST_F(TelemetryFiles, UnwritableFolderIsLoggedAndNeverThrown) {
  // A plain file where the folder should be: creating and writing both fail, even for root.
  const std::filesystem::path blocked = temp_.path() / "blocked";
  std::ofstream(blocked) << "not a folder";
  testing::LogCapture log;
  TelemetryService telemetry(common::PrivateFolder(blocked), nullptr, clock_);
  telemetry.set_error_codes(catalogue());
  telemetry.record_error(ErrorLog{.error_code = "ERR_ASR_009", .stage = "runtime", .message = "m"});
  telemetry.record_error_blocking(ErrorLog{.error_code = "X", .stage = "runtime", .message = "m"});
  EXPECT_EQ(telemetry.record_trace_from_archive_blocking(TaskArchive{}).row.error(), "TelemetryService 未配置 DB");
  append_startup_trace(telemetry);

  const auto failures = log.with_prefix("[telemetry] 写入 ");
  // One failure for each of the four calls, in call order: indexes 0 and 1 are the two error
  // lines, 2 the archived trace and 3 the startup trace. Unlike lines dropped because of a lock,
  // failures of this kind are logged every time.
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_EQ(failures[0], "[telemetry] 写入 " + (blocked / "error_logs.jsonl").string() + " 失败: refused: not a folder");
  EXPECT_EQ(failures[2], "[telemetry] 写入 " + (blocked / "perf_traces.jsonl").string() + " 失败: refused: not a folder");
  EXPECT_TRUE(log.contains("[telemetry] 启动 trace 已写入 (JSONL-only)"));
}

TEST_F(TelemetryFiles, AudioPipelineLineHasItsKeysInOrder) {
  const AudioPipelineRecord record{
      .trace_id = "trace-4", .prewarm = true, .capture_to_first_cb_ms = 12, .first_cb_samples = 480,
      .capture_to_preprocessor_in_ms = 13, .capture_to_preprocessor_chunk_ms = 35, .capture_to_ws_send_ms = 41,
      .capture_sr = 48000, .dsp_pre_rms_e6 = 21000, .dsp_post_rms_e6 = 98000, .dsp_avg_gain_e3 = 4200,
      .dsp_noise_est_e6 = 900, .voiced_blocks_20ms = 88, .total_blocks_20ms = 150, .post_peak_e6 = 870000,
      .dropped_frames = 0, .keydown_to_play_ms = 3, .parked_ms = 120000, .stream_rebuilt = false,
      .capture_peak_e6 = 450000, .capture_fmt = "f32"};
  // Neither a service nor the test has made the folder, so the line below also shows that this
  // function creates it, missing parents included.
  append_audio_pipeline_record_in(private_folder(), record);
  const auto lines = testing::read_lines(file("audio_pipeline.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"({"trace_id":"trace-4","prewarm":true,"capture_to_first_cb_ms":12,"first_cb_samples":480,)"
            R"("capture_to_preprocessor_in_ms":13,"capture_to_preprocessor_chunk_ms":35,"capture_to_ws_send_ms":41,)"
            R"("capture_sr":48000,"dsp_pre_rms_e6":21000,"dsp_post_rms_e6":98000,"dsp_avg_gain_e3":4200,)"
            R"("dsp_noise_est_e6":900,"voiced_blocks_20ms":88,"total_blocks_20ms":150,"post_peak_e6":870000,)"
            R"("dropped_frames":0,"keydown_to_play_ms":3,"parked_ms":120000,"stream_rebuilt":false,)"
            R"("capture_peak_e6":450000,"capture_fmt":"f32"})");
}

// The audio-pipeline line goes to the folder the service was given, the one the start-up finds beside
// the database of its data folder, as the other telemetry lines do.
TEST_F(TelemetryFiles, TheAudioPipelineLineGoesToTheTelemetryFolderOfTheDataFolderGiven) {
  // Given the temporary folder as data folder, this must resolve to the same dictavo/telemetry
  // path that the fixture's folder() builds; otherwise file() below finds nothing.
  const TelemetryService telemetry(telemetry_log_dir_in(temp_.path()), nullptr, clock_);
  telemetry.record_audio_pipeline(AudioPipelineRecord{.trace_id = "trace-5"});
  const auto lines = testing::read_json_lines(file("audio_pipeline.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["trace_id"], "trace-5");
}

TEST_F(TelemetryFiles, AudioPipelineFailuresAreDroppedSilently) {
  const std::filesystem::path blocked = temp_.path() / "blocked";
  std::ofstream(blocked) << "not a folder";
  testing::LogCapture log;
  // Two different failures: here the plain file stands where a parent folder is needed, in the
  // next call where the telemetry folder itself should be.
  append_audio_pipeline_record_in(common::PrivateFolder(blocked / "telemetry"), AudioPipelineRecord{.trace_id = "t"});
  append_audio_pipeline_record_in(common::PrivateFolder(blocked), AudioPipelineRecord{.trace_id = "t"});
  // The whole log must be empty, not just free of telemetry lines: a caller of this function gets
  // no sign that the record was lost.
  EXPECT_TRUE(log.lines().empty());
}

TEST(TelemetryLogDir, SitsBesideTheDatabaseOrUnderTheWorkingFolder) {
  EXPECT_EQ(telemetry_log_dir_in(std::filesystem::path("/home/u/.local/share")).path(),
            std::filesystem::path("/home/u/.local/share/dictavo/telemetry"));
  // Without a data folder the path stays relative, so it is resolved against the working folder of
  // the process.
  EXPECT_EQ(telemetry_log_dir_in(std::nullopt).path(), std::filesystem::path("./dictavo/telemetry"));
  EXPECT_EQ(telemetry_log_dir_in(std::filesystem::path("/home/u/.local/share")).own,
            std::filesystem::path("dictavo/telemetry"))
      << "both folders are the program's own: the second may not be a link, the first only one to a folder of the "
         "user's";
}

// Links planted in place of the files, or of either folder: no line reaches their targets, no mode
// of theirs changes, and the log says which file is not written and why.
TEST_F(TelemetryFiles, LinksInPlaceOfTheFilesOrTheFoldersAreRefusedAndTheirTargetsLeftAlone) {
  const std::string refusal = "refused: a link stands where the program keeps its own folder or file";
  // Covers all three files. The startup trace and the archived trace both go to perf_traces.jsonl,
  // and the audio record is sent to the folder taken from the service, so it meets the same links.
  const auto write_everything = [](const TelemetryService& telemetry) {
    telemetry.record_error(ErrorLog{.error_code = "ERR_X", .stage = "runtime", .message = "m"});
    append_startup_trace(telemetry);
    append_audio_pipeline_record_in(telemetry.folder(), AudioPipelineRecord{.trace_id = "trace-1"});
    (void)telemetry.record_trace_from_archive_blocking(TaskArchive{});
  };
  // Hides the fixture's method of the same name. Giving the temporary folder and dictavo/telemetry
  // separately marks both of the latter as the program's own, so a link at either one is examined;
  // the temporary folder above them is not part of that.
  const common::PrivateFolder private_folder(temp_.path(), std::filesystem::path("dictavo") / "telemetry");

  {
    testing::TempDir outside;
    std::vector<testing::OutsideFile> targets;
    std::filesystem::create_directories(folder());
    for (const char* name : {"error_logs.jsonl", "perf_traces.jsonl", "audio_pipeline.jsonl"}) {
      // Mode 0644 differs from the 0600 the service gives its own files, so a mode change that
      // followed the link would show in the target.
      testing::write_file_with_mode(outside.path() / name, "{\"kept\":true}\n", 0644);
      targets.emplace_back(outside.path() / name);
      std::filesystem::create_symlink(outside.path() / name, file(name));
    }
    testing::LogCapture log;
    write_everything(TelemetryService(private_folder, nullptr, clock_));
    for (const auto& target : targets) {
      EXPECT_TRUE(target.unchanged());
    }
    for (const char* name : {"error_logs.jsonl", "perf_traces.jsonl", "audio_pipeline.jsonl"}) {
      EXPECT_TRUE(log.contains("[telemetry] ⚠ " + file(name).string() + " 不可用，不写入: " + refusal)) << name;
    }
    // Only two files are expected among the failed writes: the audio file is named in the warning
    // above, but its failed appends are not logged.
    EXPECT_TRUE(log.contains("[telemetry] 写入 " + file("error_logs.jsonl").string() + " 失败: " + refusal));
    EXPECT_TRUE(log.contains("[telemetry] 写入 " + file("perf_traces.jsonl").string() + " 失败: " + refusal));
  }

  // A link at "dictavo" is the user's own when it leads to a folder of theirs: here it leads to another
  // user's (which needs root to make).
  std::vector<std::filesystem::path> linked_folders{std::filesystem::path("dictavo") / "telemetry"};
  // Giving a folder to another user takes root, so without it the loop below runs with the
  // telemetry link alone.
  const bool another_users_left_out = ::geteuid() != 0;
  if (!another_users_left_out) {
    linked_folders.emplace_back("dictavo");
  }
  for (const std::filesystem::path& linked : linked_folders) {
    // Clears what the block above or the previous round planted. remove_all deletes a link itself
    // and does not follow it, so nothing outside is touched.
    std::filesystem::remove_all(temp_.path() / "dictavo");
    testing::TempDir outside;
    // 0755 and not 0700, since a folder already at the mode the service sets would hide a change
    // made through the link.
    std::filesystem::permissions(outside.path(), std::filesystem::perms(0755));
    if (linked == "dictavo") {
      ASSERT_EQ(::chown(outside.path().c_str(), testing::kOrdinaryUser, testing::kOrdinaryUser), 0);
    }
    // Owner and mode have to be settled before this point, as unchanged() is asked about the
    // target from here on.
    const testing::OutsideFile target(outside.path());
    // For dictavo/telemetry this makes a real dictavo folder and leaves the last part free for the
    // link; for dictavo the parent is the temporary folder, which already exists.
    std::filesystem::create_directories((temp_.path() / linked).parent_path());
    std::filesystem::create_directory_symlink(outside.path(), temp_.path() / linked);

    testing::LogCapture log;
    write_everything(TelemetryService(private_folder, nullptr, clock_));
    EXPECT_TRUE(target.unchanged()) << linked;
    // The warning names the full telemetry folder in both rounds, even when the link stands at its
    // parent.
    EXPECT_TRUE(log.contains("[telemetry] ⚠ 遥测目录 " + folder().string() + " 不可用，不写入: " + refusal)) << linked;
    EXPECT_TRUE(log.contains("[telemetry] 写入 " + file("perf_traces.jsonl").string() + " 失败: " + refusal)) << linked;
  }
  // Placed last because GTEST_SKIP leaves the test at once: the checks that need no root have run
  // by now, and the gap is still reported.
  if (another_users_left_out) {
    GTEST_SKIP() << "a link to another user's folder not checked: a folder of another user's needs root to make";
  }
}

// Something else than a folder in place of either folder, or a folder in place of a file: refused, so
// the log says which is not written and why, and what stands there is left as it is.
TEST_F(TelemetryFiles, AFileOfAnotherKindInPlaceOfAFolderOrAFileIsRefusedAndSaid) {
  const common::PrivateFolder private_folder(temp_.path(), std::filesystem::path("dictavo") / "telemetry");
  // What gets planted follows from two things: a path ending in perf_traces.jsonl becomes a
  // folder, otherwise the pipe flag chooses between a named pipe and a plain file.
  struct Case {
    std::string label;
    std::filesystem::path planted;
    bool pipe = false;
  };
  const std::vector<Case> cases{
      {"a file for the data folder's own", "dictavo"},
      {"a pipe for the telemetry folder", std::filesystem::path("dictavo") / "telemetry", true},
      {"a folder for a file", std::filesystem::path("dictavo") / "telemetry" / "perf_traces.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(temp_.path() / "dictavo");
    const auto planted = temp_.path() / c.planted;
    std::filesystem::create_directories(planted.parent_path());
    const bool folder_for_a_file = c.planted.filename() == "perf_traces.jsonl";
    if (folder_for_a_file) {
      std::filesystem::create_directory(planted);
    } else if (c.pipe) {
      // A pipe is the kind that can hang a program: a plain open of one waits for the other end,
      // and here nobody opens it. The refusal has to come without such a wait.
      ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
    } else {
      std::ofstream(planted) << "kept";
    }

    testing::LogCapture log;
    const TelemetryService telemetry(private_folder, nullptr, clock_);
    append_startup_trace(telemetry);
    // The reason tells which level was wrong. With a bad folder the failed write below still names
    // perf_traces.jsonl, but gives the folder's reason.
    const std::string reason = folder_for_a_file ? "refused: not a regular file" : "refused: not a folder";
    EXPECT_TRUE(log.contains(folder_for_a_file
                                 ? "[telemetry] ⚠ " + file("perf_traces.jsonl").string() + " 不可用，不写入: " + reason
                                 : "[telemetry] ⚠ 遥测目录 " + folder().string() + " 不可用，不写入: " + reason));
    EXPECT_TRUE(log.contains("[telemetry] 写入 " + file("perf_traces.jsonl").string() + " 失败: " + reason));
    // The planted object must keep its kind: clearing it away to make room for the service's own
    // folder or file would fail here.
    EXPECT_EQ(std::filesystem::status(planted).type(),
              folder_for_a_file ? std::filesystem::file_type::directory
                                : (c.pipe ? std::filesystem::file_type::fifo : std::filesystem::file_type::regular));
  }
}

// Each file held locked by another process while three lines go to it, then let go before a fourth: the
// fourth alone is in the file. Of the error and trace lines the first dropped is said, with the lock as
// its reason, and the fourth says how many were dropped; audio lines are dropped without a word, as
// every failure of theirs. The holder lets go by itself after a few seconds, so that an append waiting
// for it without a bound returns, late, rather than hang the test.
struct LockedFileCase {
  std::string file;
  std::function<void(const TelemetryService&)> record;
  // False for audio lines, whose drops must leave nothing in the log.
  bool said;
};

// Found by GoogleTest through the namespace of the type; without it a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const LockedFileCase& c, std::ostream* os) { *os << c.file; }

class TelemetryFileLockedElsewhere : public TelemetryFiles, public ::testing::WithParamInterface<LockedFileCase> {};

TEST_P(TelemetryFileLockedElsewhere, DropsItsLinesWithOneLineSaidAndACountOnceFree) {
  const LockedFileCase& c = GetParam();
  // Built before the lock is taken, so that the folder of the locked file exists, and before the
  // log is captured, so that nothing said during construction enters the exact comparison at the
  // end.
  const TelemetryService telemetry(private_folder(), nullptr, clock_);
  testing::LogCapture log;
  {
    // The lock is let go when this block ends, before the fourth line is recorded. The first line
    // waits about 100 ms and the two after it do not wait, so all three fall well inside the three
    // seconds.
    const testing::FileLockHeldElsewhere held(file(c.file), std::chrono::seconds(3));
    for (int line = 0; line < 3; ++line) {
      c.record(telemetry);
    }
  }
  c.record(telemetry);

  EXPECT_EQ(testing::read_lines(file(c.file)).size(), 1u);
  const std::string path = file(c.file).string();
  const std::vector<std::string> said{
      "[telemetry] 写入 " + path +
          " 失败: locked by another process for more than 100 ms; its lines are dropped until the lock is let go",
      "[telemetry] " + path + " 已可写入，被其他进程锁住期间丢弃 3 行"};
  // Compares the full list, so a second failure message for the second or third line would fail
  // too. The count of 3 includes the first line, the one whose loss was already reported.
  EXPECT_THAT(log.with_prefix("[telemetry] "), c.said ? said : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Files, TelemetryFileLockedElsewhere,
    ::testing::Values(
        LockedFileCase{"error_logs.jsonl",
                       [](const TelemetryService& telemetry) {
                         // This code is in no catalogue, and none is loaded, so the case depends
                         // only on the append and not on the form of the line.
                         telemetry.record_error(ErrorLog{.error_code = "ERR_X", .stage = "runtime", .message = "m"});
                       },
                       true},
        LockedFileCase{"perf_traces.jsonl",
                       [](const TelemetryService& telemetry) {
                         (void)telemetry.record_trace_from_archive_blocking(TaskArchive{});
                       },
                       true},
        LockedFileCase{"audio_pipeline.jsonl",
                       [](const TelemetryService& telemetry) {
                         telemetry.record_audio_pipeline(AudioPipelineRecord{.trace_id = "t"});
                       },
                       false}),
    [](const ::testing::TestParamInfo<LockedFileCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so the part from
      // the dot on is cut: error_logs.jsonl gives error_logs.
      return info.param.file.substr(0, info.param.file.find('.'));
    });

}  // namespace
}  // namespace talvoro::core
