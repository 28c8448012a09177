#pragma once

// The schema migrations v2 to v6 and the probes that tell an older layout from the current one. All of
// them work on a connection whose lock the caller already holds.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/storage/sqlite.hpp"

namespace talvoro::adapters::storage {

// Reads one file of the configuration folder by name ("schema_v2.sql"); the error is the reader's text.
using ConfigFileReader = std::function<std::expected<std::string, std::string>(std::string_view file_name)>;

// Probes never fail: an error answers false.
bool column_exists(sqlite::Connection& conn, std::string_view table, std::string_view column);
// True only when the table's declaration was read and does not contain `value` anywhere.
bool check_constraint_lacks_value(sqlite::Connection& conn, std::string_view table, std::string_view value);

// The recorded versions; empty when there is no schema_versions table.
std::expected<std::vector<std::string>, std::string> get_applied_versions(sqlite::Connection& conn);

// Runs the steps in order v2 … v6, skipping recorded ones; the first error ends the run. Each step is a
// write transaction of its own, taken before its version is read again, so processes that open one
// database at once wait for each other and each step is applied and recorded once.
std::expected<void, std::string> apply_migrations_locked(sqlite::Connection& conn, const ConfigFileReader& read_config);

}  // namespace talvoro::adapters::storage
