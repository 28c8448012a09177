// The dictation soak, run by hand: thousands of short dictations through the program's whole road (see
// dictation_road.hpp) against the fake voice proxy, with faults mixed in: a recognition stream that
// stalls after "ready", one that is reset mid-stream, one that answers a malformed message, and HTTP
// fallback uploads answered with a 5xx. Every dictation must end, and end where the user can find its
// text: pasted, waiting on the result card, or a failed task with its notice and history row (or, for
// the silent codes, its error-log line). It prints the resident memory and the open descriptors at the
// start (after a warm-up) and at the end, the count of each outcome, and exits 1 when a dictation was
// lost or stuck. The fake proxy runs in this process: the connections it holds (a stalled stream is held
// until it stops) count among the descriptors and the threads, and what it recorded among the resident
// memory (printed as an estimate of the heap it takes: every request with its headers, every stream's
// upgrade request and frames).
//
//   talvoro_soak [dictations=2000] [stall_every=50]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/log.hpp"
#include "dictation_road.hpp"
#include "support/json_lines.hpp"
#include "support/sqlite_file.hpp"

namespace {

using namespace talvoro;
namespace step = testing::asr_step;

constexpr std::chrono::milliseconds kRecording{30};
constexpr std::chrono::milliseconds kLimit{30000};
constexpr std::size_t kWarmUp = 20;

enum class Fault { None, Stall, Reset, Malformed };

Fault fault_of(std::size_t index, std::size_t stall_every) {
  if (stall_every > 0 && index % stall_every == stall_every - 1) {
    return Fault::Stall;
  }
  switch (index % 10) {
    case 3:
      return Fault::Reset;
    case 7:
      return Fault::Malformed;
    default:
      return Fault::None;
  }
}

testing::AsrStreamScript script_of(Fault fault, const std::string& text) {
  using testing::FakeVoiceProxy;
  switch (fault) {
    case Fault::None:
      return FakeVoiceProxy::answering_final(text, "fake");
    case Fault::Stall:
      return {step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready()}, step::StopReading{}};
    case Fault::Reset:
      return {step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready()}, step::ReadFrames{2}, step::Drop{}};
    case Fault::Malformed:
      return {step::ReadFrame{}, step::SendText{FakeVoiceProxy::ready()}, step::ReadUntilFinish{},
              step::SendText{"{\"type\": \"final\", \"text\": "}, step::ReadUntilClosed{}};
  }
  return {};
}

struct Usage {
  long rss_kb = 0;
  long threads = 0;
  std::size_t descriptors = 0;
};

Usage usage_now() {
  Usage usage;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) {
      usage.rss_kb = std::strtol(line.c_str() + 6, nullptr, 10);
    } else if (line.starts_with("Threads:")) {
      usage.threads = std::strtol(line.c_str() + 8, nullptr, 10);
    }
  }
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++usage.descriptors;
  }
  return usage;
}

// Heap bytes a string takes beyond its own object (none while it fits the small-string buffer).
std::size_t heap_of(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; }

std::size_t heap_of(const testing::TestRequest& request) {
  std::size_t bytes = heap_of(request.method) + heap_of(request.target) + heap_of(request.body) +
                      request.headers.capacity() * sizeof(request.headers.front());
  for (const auto& [name, value] : request.headers) {
    bytes += heap_of(name) + heap_of(value);
  }
  return bytes;
}

// What the fake proxy keeps of everything it received.
std::size_t proxy_records_bytes(const testing::FakeVoiceProxy& proxy) {
  std::size_t bytes = 0;
  for (const testing::TestRequest& request : proxy.requests()) {
    bytes += sizeof(request) + heap_of(request);
  }
  for (std::size_t i = 0; i < proxy.stream_count(); ++i) {
    const testing::AsrStreamRecord stream = proxy.stream(i);
    bytes += sizeof(stream) + heap_of(stream.upgrade) + stream.frames.capacity() * sizeof(testing::WebSocketMessage);
    for (const testing::WebSocketMessage& frame : stream.frames) {
      bytes += heap_of(frame.payload);
    }
  }
  return bytes;
}

bool has(const bench::DictationOutcome& outcome, std::string_view event) {
  return std::find(outcome.events.begin(), outcome.events.end(), event) != outcome.events.end();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that none builds the logging lazily.
  talvoro::common::log::init_library_logging();
  const std::size_t dictations = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const std::size_t stall_every = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
  bench::DictationRoad::set_process_switches();
  bench::DictationRoad road;

  std::vector<testing::AsrStreamScript> scripts;
  std::vector<testing::FakeReply> uploads;
  std::size_t faults = 0;
  for (std::size_t i = 0; i < dictations; ++i) {
    const Fault fault = fault_of(i, stall_every);
    scripts.push_back(script_of(fault, "第" + std::to_string(i) + "条口述"));
    if (fault != Fault::None) {
      // The fallback upload of every third fault fails with a 5xx; the others recognise the recording.
      uploads.push_back(++faults % 3 == 0
                            ? testing::FakeReply::json(R"({"error":"upstream down","code":"ERR_ASR_003"})", 503)
                            : testing::FakeReply::json(R"({"text":"备用识别的口述","provider":"fake"})"));
    }
  }
  road.proxy.script_asr_streams(std::move(scripts));
  road.proxy.reply("POST", "/asr", std::move(uploads));

  std::map<std::string, std::size_t> outcomes;
  Usage start;
  for (std::size_t i = 0; i < dictations; ++i) {
    if (i == kWarmUp) {
      start = usage_now();
    }
    const bench::DictationOutcome outcome = road.dictate(kRecording, kLimit);
    std::string where;
    if (!outcome.started) {
      where = "stuck: refused start";
    } else if (!outcome.ended) {
      where = "stuck: never idle";
    } else if (!outcome.field.empty()) {
      where = "pasted";
    } else if (has(outcome, "waiting_insert_changed")) {
      where = "result card";
    } else if (has(outcome, "error_notice")) {
      where = "failed with notice";
    } else {
      where = "failed silently";
    }
    ++outcomes[where];
    if (where.starts_with("stuck")) {
      std::fprintf(stderr, "dictation %zu: %s\n", i, where.c_str());
    }
  }
  const Usage end = usage_now();
  const std::size_t fallback_uploads = road.proxy.requests("POST", "/asr").size();
  // The fake proxy lives in this process and keeps every frame and request it received: not the
  // program's memory, but part of the resident size measured above.
  const std::size_t proxy_bytes = proxy_records_bytes(road.proxy);
  road.stop();

  const auto rows = testing::query_rows(road.data_dir() / "app.db", "SELECT status, COUNT(*) FROM history_records GROUP BY status");
  std::map<std::string, std::size_t> by_status;
  for (const auto& row : rows) {
    by_status[row[0]] = std::stoul(row[1]);
  }
  const std::size_t error_lines = testing::read_json_lines(road.data_dir() / "telemetry" / "error_logs.jsonl").size();

  std::printf("dictations: %zu (faulted streams: %zu, stalls every %zu; fallback uploads: %zu)\n", dictations, faults,
              stall_every, fallback_uploads);
  std::printf("RSS: %ld kB at start (after %zu), %ld kB at end; the fake proxy's records: about %zu kB\n", start.rss_kb,
              kWarmUp, end.rss_kb, proxy_bytes / 1024);
  std::printf("open descriptors: %zu at start, %zu at end; threads: %ld at start, %ld at end\n", start.descriptors,
              end.descriptors, start.threads, end.threads);
  for (const auto& [where, count] : outcomes) {
    std::printf("  %-20s %zu\n", where.c_str(), count);
  }
  std::printf("history rows: success %zu, failed %zu; error-log lines %zu\n", by_status["success"],
              by_status["failed"], error_lines);

  const std::size_t stuck = outcomes["stuck: refused start"] + outcomes["stuck: never idle"];
  const bool rows_match = by_status["success"] == outcomes["pasted"] + outcomes["result card"] &&
                          by_status["failed"] == outcomes["failed with notice"] &&
                          error_lines >= outcomes["failed with notice"] + outcomes["failed silently"];
  if (stuck > 0 || !rows_match) {
    std::printf("LOST OR STUCK: %zu stuck, rows %s\n", stuck, rows_match ? "match" : "do not match");
    return 1;
  }
  std::printf("none lost, none stuck\n");
  return 0;
}
