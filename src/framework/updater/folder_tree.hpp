#pragma once

// The folders of an unpacked update, reached one folder at a time through descriptors from a folder
// whose own path is short. A path inside an archive may be longer than the system's limit for a whole
// path (4096 bytes), which every call given a whole path refuses with "File name too long".

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::framework::updater {

// Gives the folder `relative` below `root` exactly `mode`; no link is followed below `root`.
std::expected<void, std::string> set_folder_mode(const std::filesystem::path& root,
                                                 const std::filesystem::path& relative, mode_t mode);

// The names of the folders in the open folder `folder` (O_PATH will do), links to folders left out;
// none when it cannot be read.
std::vector<std::string> subfolders_of(int folder);

// Removes the folder `name` in the open folder `parent` with everything in it, however deep, folders
// its owner may not read, search or write included (they are opened for the owner first); `shown`
// names it in the error. Links are removed, never followed. However deep the tree, only a few
// descriptors are open at a time. What is already gone counts as removed.
std::expected<void, std::string> remove_folder_tree(int parent, const std::filesystem::path& name,
                                                    const std::filesystem::path& shown);

}  // namespace talvoro::framework::updater
