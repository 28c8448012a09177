/*
 * Times counting, cutting, trimming and sanitising UTF-8 text on a sample that mixes one-byte
 * ASCII with three-byte Chinese characters. Each benchmark builds its text before the timed loop,
 * so only the call itself is measured.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "common/utf8.hpp"

namespace {

std::string mixed_text(std::size_t repeats) {
  std::string text;
  for (std::size_t i = 0; i < repeats; ++i) {
    // One repeat is 41 characters in 67 bytes, so character and byte counts differ clearly.
    text += "今天的会议 moved to 3pm，请把 release notes 发给我。\u3000";
  }
  return text;
}

void BM_CharCount(benchmark::State& state) {
  const std::string text = mixed_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(talvoro::common::utf8::char_count(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CharCount)->Arg(10)->Arg(1000);

void BM_TakeChars(benchmark::State& state) {
  // About 41,000 characters, far more than the 200 taken, so a cost that grew with the whole text
  // would show.
  const std::string text = mixed_text(1000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(talvoro::common::utf8::take_chars(text, 200));
  }
}
BENCHMARK(BM_TakeChars);

void BM_Trim(benchmark::State& state) {
  const std::string text = "\u3000\u3000  " + mixed_text(100) + " \u3000\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(talvoro::common::utf8::trim(text));
  }
}
BENCHMARK(BM_Trim);

void BM_Sanitize(benchmark::State& state) {
  const std::string text = mixed_text(1000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(talvoro::common::utf8::sanitize(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Sanitize);

}  // namespace
