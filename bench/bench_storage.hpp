#pragma once

// What the storage and runtime benchmarks share: a temp folder removed at exit, quiet logs, a finished
// dictation task, and migrated databases with a given number of history rows.

#include <filesystem>
#include <memory>

#include "adapters/storage/database_manager.hpp"
#include "core/task_coordinator/task_archive.hpp"

namespace talvoro::bench {

// A folder under the system temp folder, removed at exit.
class BenchFolder {
 public:
  BenchFolder();
  ~BenchFolder();
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

BenchFolder& bench_folder();
void quiet_logs();
core::TaskArchive finished_task(int n);
// How old the prefilled history rows are: made just now with their texts, or weeks ago with their
// texts already cleared.
enum class HistoryAge { Recent, OldAndCleared };

// One migrated database per table size and age, made once and shared by the benchmarks.
std::shared_ptr<adapters::storage::DatabaseManager> database_with_rows(int rows, HistoryAge age = HistoryAge::Recent);

}  // namespace talvoro::bench
