#pragma once

// The files the user chose in this run, picked in the open dialog or dropped onto a window: the only
// files a page may read back. Managed state ("approved"), empty at start, never stored and never
// cleared. Paths are kept canonical (absolute, links and "." and ".." resolved) and compared by their
// components; at most 256 are kept, the first-approved going first.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace talvoro::app::commands {

struct ApprovedPathsInner {
  std::set<std::filesystem::path> set;
  std::deque<std::filesystem::path> queue;  // in order of first approval, oldest at the front
};

class ApprovedAttachmentPaths {
 public:
  static constexpr std::size_t kMaxPaths = 256;

  // Canonicalises each path and approves it; a path that cannot be canonicalised is skipped, and one
  // approved already keeps its place. Never fails.
  void approve_paths(const std::vector<std::string>& paths);
  void approve_paths(const std::vector<std::filesystem::path>& paths);
  std::set<std::filesystem::path> snapshot() const;

 private:
  void approve_locked(const std::filesystem::path& path);

  mutable std::mutex mutex_;
  ApprovedPathsInner inner_;
};

}  // namespace talvoro::app::commands
