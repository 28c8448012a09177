#pragma once

// The database engine's unix file layer reaches its files by name, again and again while a connection
// is open: the database, its rollback journal, its write-ahead log and the log's index, and their
// folder, which it opens to make a new journal's name durable. Each name is resolved anew, so a folder
// of the name swapped for a link after the program checked the folder would lead the engine wherever
// the link points. So the file layer's calls that take a name ("open", "stat", "lstat", "access",
// "unlink", "readlink") are replaced, once in the process: a name directly inside a folder bound here
// (or the folder's own name) is reached relative to the descriptor of the folder that was checked,
// following no link; every other name goes to the engine's usual call unchanged, so the engine's other
// databases are opened as before.
//
// The engine keeps one table of these calls for all of its unix file layers; a file layer of our own,
// registered under a name of its own, would read that same table. Binding by folder is what leaves the
// rest as it is.

#include <cstdint>
#include <expected>
#include <string>

#include "common/descriptor_io.hpp"

namespace talvoro::adapters::storage {

// While it lives, the engine reaches "`name`/<file>" and `name` itself through `folder`.
class BoundFolder {
 public:
  // `name` is the folder's absolute name as the engine is given it (no trailing '/'), `folder` a
  // descriptor of the checked folder (O_PATH will do). Fails only when the engine's file layer does not
  // let its calls be replaced. A later binding of the same name answers for it while both live.
  static std::expected<BoundFolder, std::string> bind(std::string name, common::Descriptor folder);

  BoundFolder(BoundFolder&& other) noexcept;
  BoundFolder& operator=(BoundFolder&& other) noexcept;
  BoundFolder(const BoundFolder&) = delete;
  BoundFolder& operator=(const BoundFolder&) = delete;
  ~BoundFolder();

 private:
  explicit BoundFolder(std::uint64_t id) : id_(id) {}
  void unbind() noexcept;

  std::uint64_t id_ = 0;  // 0 once moved from
};

}  // namespace talvoro::adapters::storage
