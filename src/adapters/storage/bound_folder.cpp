#include "adapters/storage/bound_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

namespace talvoro::adapters::storage {
namespace {

using OpenCall = int (*)(const char*, int, int);
using StatCall = int (*)(const char*, struct stat*);
using AccessCall = int (*)(const char*, int);
using UnlinkCall = int (*)(const char*);
using ReadlinkCall = ssize_t (*)(const char*, char*, size_t);

// The engine's own calls, taken before they are replaced; every name outside the bound folders goes to them.
struct EngineCalls {
  OpenCall open = nullptr;
  StatCall stat = nullptr;
  StatCall lstat = nullptr;
  AccessCall access = nullptr;
  UnlinkCall unlink = nullptr;
  ReadlinkCall readlink = nullptr;
};

struct Binding {
  std::uint64_t id;
  std::string name;
  std::shared_ptr<const common::Descriptor> folder;
};

// The engine's table of calls is one for the whole process, and so are these: never destroyed, since
// the engine may still reach a file while the process ends.
struct BoundFolders {
  std::shared_mutex mutex;
  std::vector<Binding> bindings;
  std::uint64_t next_id = 1;
  EngineCalls engine;
};

BoundFolders& bound_folders() {
  static BoundFolders* const folders = new BoundFolders();
  return *folders;
}

// A name inside a bound folder: the folder's descriptor, kept open for the call, and the name relative
// to it ("." for the folder itself).
struct InFolder {
  std::shared_ptr<const common::Descriptor> folder;
  const char* name;
};

// The name `path` has in the folder named `folder`: "." for the folder itself, else the one name after
// it. None for a name elsewhere, deeper inside, or "." or ".." after it.
const char* name_in_folder(const char* path, std::string_view folder) {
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

std::optional<InFolder> in_bound_folder(const char* path) {
  if (path == nullptr) {
    return std::nullopt;
  }
  BoundFolders& folders = bound_folders();
  const std::shared_lock lock(folders.mutex);
  for (auto binding = folders.bindings.rbegin(); binding != folders.bindings.rend(); ++binding) {
    if (const char* name = name_in_folder(path, binding->name); name != nullptr) {
      return InFolder{binding->folder, name};
    }
  }
  return std::nullopt;
}

int bound_open(const char* path, int flags, int mode) {
  if (const auto in = in_bound_folder(path)) {
    return ::openat(in->folder->get(), in->name, flags | O_NOFOLLOW, mode);
  }
  return bound_folders().engine.open(path, flags, mode);
}

// "stat" follows a link and "lstat" does not; in a bound folder neither does, so a link there is seen
// as the link it is.
int bound_stat(const char* path, struct stat* status) {
  if (const auto in = in_bound_folder(path)) {
    return ::fstatat(in->folder->get(), in->name, status, AT_SYMLINK_NOFOLLOW);
  }
  return bound_folders().engine.stat(path, status);
}

int bound_lstat(const char* path, struct stat* status) {
  if (const auto in = in_bound_folder(path)) {
    return ::fstatat(in->folder->get(), in->name, status, AT_SYMLINK_NOFOLLOW);
  }
  return bound_folders().engine.lstat(path, status);
}

int bound_access(const char* path, int mode) {
  if (const auto in = in_bound_folder(path)) {
    return ::faccessat(in->folder->get(), in->name, mode, AT_SYMLINK_NOFOLLOW);
  }
  return bound_folders().engine.access(path, mode);
}

int bound_unlink(const char* path) {
  if (const auto in = in_bound_folder(path)) {
    return ::unlinkat(in->folder->get(), in->name, 0);
  }
  return bound_folders().engine.unlink(path);
}

ssize_t bound_readlink(const char* path, char* buffer, size_t size) {
  if (const auto in = in_bound_folder(path)) {
    return ::readlinkat(in->folder->get(), in->name, buffer, size);
  }
  return bound_folders().engine.readlink(path, buffer, size);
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
// this runs once, before the first connection that needs it opens.
std::expected<void, std::string> replace_engine_calls() {
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr || vfs->xGetSystemCall == nullptr) {
    return std::unexpected(std::string("the database engine has no unix file layer whose calls can be replaced"));
  }
  EngineCalls& engine = bound_folders().engine;
  for (auto taken : {take_engine_call(vfs, "open", engine.open), take_engine_call(vfs, "stat", engine.stat),
                     take_engine_call(vfs, "lstat", engine.lstat), take_engine_call(vfs, "access", engine.access),
                     take_engine_call(vfs, "unlink", engine.unlink),
                     take_engine_call(vfs, "readlink", engine.readlink)}) {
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
  static std::once_flag once;
  static std::expected<void, std::string> replaced;
  std::call_once(once, [] { replaced = replace_engine_calls(); });
  return replaced;
}

}  // namespace

std::expected<BoundFolder, std::string> BoundFolder::bind(std::string name, common::Descriptor folder) {
  if (auto replaced = engine_calls_replaced(); !replaced) {
    return std::unexpected(replaced.error());
  }
  BoundFolders& folders = bound_folders();
  const std::unique_lock lock(folders.mutex);
  const std::uint64_t id = folders.next_id++;
  folders.bindings.push_back(
      Binding{id, std::move(name), std::make_shared<const common::Descriptor>(std::move(folder))});
  return BoundFolder(id);
}

BoundFolder::BoundFolder(BoundFolder&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

BoundFolder& BoundFolder::operator=(BoundFolder&& other) noexcept {
  if (this != &other) {
    unbind();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

BoundFolder::~BoundFolder() { unbind(); }

void BoundFolder::unbind() noexcept {
  if (id_ == 0) {
    return;
  }
  // The descriptor closes once no call in progress holds it any more.
  BoundFolders& folders = bound_folders();
  const std::unique_lock lock(folders.mutex);
  std::erase_if(folders.bindings, [&](const Binding& binding) { return binding.id == id_; });
  id_ = 0;
}

}  // namespace talvoro::adapters::storage
