#pragma once

// The database engine's unix file layer reaches its files by name, again and again while a connection
// is open: the database, its rollback journal, its write-ahead log and the log's index, and their
// folder, which it opens to make a new journal's name durable. Each name is resolved anew, so a folder
// of the name swapped for a link after the program checked the folder would lead the engine wherever
// the link points. So the file layer's calls that take a name ("open", "stat", "lstat", "access",
// "unlink", "readlink") are replaced, once in the process. While a connection opened with a bound
// folder works (its calls run inside a `BoundFolder::Use` on their thread), a name directly inside that
// folder, or the folder's own name, is reached relative to the descriptor of the folder that was
// checked, following no link. Every other name, and every call of any other connection (another
// database of the program's, a test's own connection to the same file), goes to the engine's usual
// call unchanged.
//
// The engine keeps one table of these calls for all of its unix file layers: a file layer of our own,
// registered under a name of its own, would read that same table. Choosing by connection and folder is
// what leaves the rest as it is.

#include <expected>
#include <string>

#include "common/descriptor_io.hpp"

namespace talvoro::adapters::storage {

class BoundFolder {
 public:
  // `name` is the folder's absolute name as the engine is given it (no trailing '/'), `folder` a
  // descriptor of the checked folder (O_PATH will do). Fails only when the engine's file layer does not
  // let its calls be replaced.
  static std::expected<BoundFolder, std::string> bind(std::string name, common::Descriptor folder);

  // The engine's calls made on this thread while it lives reach the files of `folder` (none: the usual
  // way) through its descriptor. Nests; `folder` outlives it.
  class Use {
   public:
    explicit Use(const BoundFolder* folder) noexcept;
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    const BoundFolder* previous_;
  };

  const std::string& name() const { return name_; }
  int descriptor() const { return folder_.get(); }

 private:
  BoundFolder(std::string name, common::Descriptor folder) : name_(std::move(name)), folder_(std::move(folder)) {}

  std::string name_;
  common::Descriptor folder_;
};

}  // namespace talvoro::adapters::storage
