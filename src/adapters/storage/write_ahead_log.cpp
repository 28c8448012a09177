#include "adapters/storage/write_ahead_log.hpp"

namespace talvoro::adapters::storage {

std::expected<void, std::string> switch_to_write_ahead_log(sqlite::Connection& conn) {
  // A file not yet switched is read first and then written. Two connections switching it at once each
  // hold the read lock the other's write waits for, so the engine fails one of them at once instead of
  // waiting. That one waits for the other's write lock (within the busy timeout) and tries again: by then
  // the file is switched, and the pragma only reads it. Each try after the first follows a switch that
  // another connection made or was making, so a few suffice.
  constexpr int kTries = 4;
  for (int tried = 1;; ++tried) {
    auto switched = conn.execute_batch("PRAGMA journal_mode=WAL;");
    if (switched || !conn.last_error_was_busy() || tried == kTries) {
      return switched;
    }
    // Ended (rolled back, nothing written) as soon as it is taken.
    if (auto waited = sqlite::Transaction::begin_immediate(conn); !waited) {
      return std::unexpected(waited.error());
    }
  }
}

}  // namespace talvoro::adapters::storage
