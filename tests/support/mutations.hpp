#pragma once

// Byte-level mutations of valid inputs, for the readers' mutation tests. The seed is fixed by the test, so
// a failing mutation comes back on every run and can be printed and kept as a case of its own.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::testing {

class Mutator {
 public:
  // `samples` are the valid inputs the mutations start from (at least one); `tokens` are pieces worth
  // inserting for the reader at hand (markers, keywords, long numbers), on top of the common ones.
  Mutator(std::uint64_t seed, std::vector<std::string> samples, std::vector<std::string> tokens = {});

  // One sample changed by one to four edits: a flipped bit, a byte set to an awkward value (NUL, a stray
  // UTF-8 lead or continuation byte, a quote, a bracket, a digit), an inserted byte or token, a deleted
  // span, the text cut short, a span repeated (which repeats keys), a span of another sample spliced in,
  // or a whole other sample appended after a separator byte (NUL among them).
  std::string next();

 private:
  std::size_t below(std::size_t bound);
  void edit(std::string& text);

  std::mt19937_64 random_;
  std::vector<std::string> samples_;
  std::vector<std::string> tokens_;
};

// The bytes as a C-style literal body (printable ASCII kept, everything else as \xNN), for a failure
// message that can be pasted back into a test.
std::string printable(std::string_view bytes);

}  // namespace talvoro::testing
