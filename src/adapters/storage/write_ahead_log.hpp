#pragma once

// Switching a database to write-ahead logging ("PRAGMA journal_mode=WAL;") when other processes may
// open the same new file at the same moment.

#include <expected>
#include <string>

#include "adapters/storage/sqlite.hpp"

namespace talvoro::adapters::storage {

// The error is the engine's text.
std::expected<void, std::string> switch_to_write_ahead_log(sqlite::Connection& conn);

}  // namespace talvoro::adapters::storage
