#include "adapters/storage/bound_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

namespace talvoro::adapters::storage {
namespace {

using OpenCall = int (*)(const char*, int, int);
using StatCall = int (*)(const char*, struct stat*);
using AccessCall = int (*)(const char*, int);
using UnlinkCall = int (*)(const char*);
using ReadlinkCall = ssize_t (*)(const char*, char*, size_t);

// The engine's own calls; every name outside the active folder goes to them.
struct EngineCalls {
  OpenCall open = nullptr;
  StatCall stat = nullptr;
  StatCall lstat = nullptr;
  AccessCall access = nullptr;
  UnlinkCall unlink = nullptr;
  ReadlinkCall readlink = nullptr;
};

// Taken once, before they are replaced; never changed after.
EngineCalls usual_calls;

// The folder whose connection is at work on this thread, if any.
thread_local const BoundFolder* active_folder = nullptr;

// The name `path` has in the folder named `folder`: "." for the folder itself, else the one name after
// it. None for a name elsewhere, deeper inside, or "." or ".." after it.
const char* name_in_folder(const char* path, std::string_view folder) {
  if (path == nullptr) {
    return nullptr;
  }
  const std::string_view whole(path);
  if (!whole.starts_with(folder)) {
    return nullptr;
  }
  std::string_view rest = whole.substr(folder.size());
  if (rest.empty()) {
    return ".";
  }
  if (rest.front() != '/') {
    return nullptr;
  }
  rest.remove_prefix(1);
  if (rest.empty() || rest == "." || rest == ".." || rest.find('/') != std::string_view::npos) {
    return nullptr;
  }
  return path + folder.size() + 1;
}

// A name inside the active folder: the folder's descriptor and the name relative to it.
struct InFolder {
  int folder;
  const char* name;
};

std::optional<InFolder> in_active_folder(const char* path) {
  const BoundFolder* folder = active_folder;
  if (folder == nullptr) {
    return std::nullopt;
  }
  const char* name = name_in_folder(path, folder->name());
  if (name == nullptr) {
    return std::nullopt;
  }
  return InFolder{folder->descriptor(), name};
}

int bound_open(const char* path, int flags, int mode) {
  if (const auto in = in_active_folder(path)) {
    return ::openat(in->folder, in->name, flags | O_NOFOLLOW, mode);
  }
  return usual_calls.open(path, flags, mode);
}

// "stat" follows a link and "lstat" does not; in the active folder neither does, so a link there is seen
// as the link it is.
int bound_stat(const char* path, struct stat* status) {
  if (const auto in = in_active_folder(path)) {
    return ::fstatat(in->folder, in->name, status, AT_SYMLINK_NOFOLLOW);
  }
  return usual_calls.stat(path, status);
}

int bound_lstat(const char* path, struct stat* status) {
  if (const auto in = in_active_folder(path)) {
    return ::fstatat(in->folder, in->name, status, AT_SYMLINK_NOFOLLOW);
  }
  return usual_calls.lstat(path, status);
}

int bound_access(const char* path, int mode) {
  if (const auto in = in_active_folder(path)) {
    return ::faccessat(in->folder, in->name, mode, AT_SYMLINK_NOFOLLOW);
  }
  return usual_calls.access(path, mode);
}

int bound_unlink(const char* path) {
  if (const auto in = in_active_folder(path)) {
    return ::unlinkat(in->folder, in->name, 0);
  }
  return usual_calls.unlink(path);
}

ssize_t bound_readlink(const char* path, char* buffer, size_t size) {
  if (const auto in = in_active_folder(path)) {
    return ::readlinkat(in->folder, in->name, buffer, size);
  }
  return usual_calls.readlink(path, buffer, size);
}

template <typename Call>
std::expected<void, std::string> take_engine_call(sqlite3_vfs* vfs, const char* name, Call& slot) {
  slot = reinterpret_cast<Call>(vfs->xGetSystemCall(vfs, name));
  if (slot == nullptr) {
    return std::unexpected(fmt::format("the database engine's file layer has no call \"{}\" to replace", name));
  }
  return {};
}

// Takes the engine's calls, then puts ours in their place. The engine reads its table without a lock, so
// this runs once, before the first connection with a bound folder opens.
std::expected<void, std::string> replace_engine_calls() {
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr || vfs->xGetSystemCall == nullptr) {
    return std::unexpected(std::string("the database engine has no unix file layer whose calls can be replaced"));
  }
  for (auto taken : {take_engine_call(vfs, "open", usual_calls.open), take_engine_call(vfs, "stat", usual_calls.stat),
                     take_engine_call(vfs, "lstat", usual_calls.lstat),
                     take_engine_call(vfs, "access", usual_calls.access),
                     take_engine_call(vfs, "unlink", usual_calls.unlink),
                     take_engine_call(vfs, "readlink", usual_calls.readlink)}) {
    if (!taken) {
      return taken;
    }
  }
  const std::pair<const char*, sqlite3_syscall_ptr> replacements[] = {
      {"open", reinterpret_cast<sqlite3_syscall_ptr>(&bound_open)},
      {"stat", reinterpret_cast<sqlite3_syscall_ptr>(&bound_stat)},
      {"lstat", reinterpret_cast<sqlite3_syscall_ptr>(&bound_lstat)},
      {"access", reinterpret_cast<sqlite3_syscall_ptr>(&bound_access)},
      {"unlink", reinterpret_cast<sqlite3_syscall_ptr>(&bound_unlink)},
      {"readlink", reinterpret_cast<sqlite3_syscall_ptr>(&bound_readlink)},
  };
  for (const auto& [name, call] : replacements) {
    // Every name was found above, so none fails here.
    (void)vfs->xSetSystemCall(vfs, name, call);
  }
  return {};
}

std::expected<void, std::string> engine_calls_replaced() {
  static const std::expected<void, std::string> replaced = replace_engine_calls();
  return replaced;
}

}  // namespace

std::expected<BoundFolder, std::string> BoundFolder::bind(std::string name, common::Descriptor folder) {
  if (auto replaced = engine_calls_replaced(); !replaced) {
    return std::unexpected(replaced.error());
  }
  return BoundFolder(std::move(name), std::move(folder));
}

BoundFolder::Use::Use(const BoundFolder* folder) noexcept : previous_(std::exchange(active_folder, folder)) {}

BoundFolder::Use::~Use() { active_folder = previous_; }

}  // namespace talvoro::adapters::storage
