#pragma once

// The desktop model's logs (posted keys, pasteboard reads and writes, messaging timeouts, activation
// calls) are there for a test to read what the program did. A long run of the program would grow them
// with every dictation, so each keeps only its most recent entries: at least `kHostLogKept`, at most
// twice that, the oldest dropped in one batch so that an append stays cheap. The number is well above
// what the longest single action records (an undo of 1200 backspaces posts 2400 keys).

#include <cstddef>
#include <utility>
#include <vector>

namespace talvoro::platform {

inline constexpr std::size_t kHostLogKept = 4096;

template <typename Entry>
void host_log_append(std::vector<Entry>& log, Entry entry) {
  if (log.size() >= 2 * kHostLogKept) {
    log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(kHostLogKept - 1));
  }
  log.push_back(std::move(entry));
}

}  // namespace talvoro::platform
