/*
 * Keeps a bounded record of approved files in a set for lookup and a queue for eviction order,
 * both changed together under one mutex.
 */
#include "app/commands/approved_attachment_paths.hpp"

#include <system_error>

#include "app/commands/command_call.hpp"

namespace talvoro::app::commands {

// The caller must hold mutex_.
void ApprovedAttachmentPaths::approve_locked(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) {
    return;
  }
  // Returning here keeps one queue entry per set entry, which the eviction below relies on.
  if (!inner_.set.insert(canonical).second) {
    return;
  }
  inner_.queue.push_back(std::move(canonical));
  // A 257th path drops the oldest; the set is erased first, since the queue's front supplies its
  // key.
  while (inner_.queue.size() > kMaxPaths) {
    inner_.set.erase(inner_.queue.front());
    inner_.queue.pop_front();
  }
}

void ApprovedAttachmentPaths::approve_paths(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  for (const std::string& path : paths) {
    approve_locked(std::filesystem::path(path));
  }
}

void ApprovedAttachmentPaths::approve_paths(const std::vector<std::filesystem::path>& paths) {
  std::lock_guard lock(mutex_);
  for (const std::filesystem::path& path : paths) {
    approve_locked(path);
  }
}

// Returns a copy, so the caller may read it without the lock.
std::set<std::filesystem::path> ApprovedAttachmentPaths::snapshot() const {
  std::lock_guard lock(mutex_);
  return inner_.set;
}

const std::type_info& approved_attachment_paths_type() { return typeid(ApprovedAttachmentPaths); }

}  // namespace talvoro::app::commands
