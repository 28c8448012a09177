#pragma once

// Opening a file below a folder without following any link on the way. A check made on a path and
// an open made later on the same path may meet different files when a folder of it was swapped for a
// link in between; opening so refuses that link instead of going where it leads.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <system_error>

#include "common/descriptor_io.hpp"

namespace talvoro::common {

// Opens `base / relative` with `flags` (O_CLOEXEC added; `mode` for a file O_CREAT makes). `base` is
// reached as usual, links included; no component of `relative` may be a link, the last one neither:
// a link anywhere there fails with std::errc::too_many_symbolic_link_levels (ELOOP). An empty `base`
// is the working folder; `relative` is taken as relative even when it begins with "/". Resolved by
// the kernel in one call (openat2 with RESOLVE_NO_SYMLINKS) where it has it and lets it be called,
// else by `open_without_links_by_components`.
std::expected<Descriptor, std::error_code> open_without_links(const std::filesystem::path& base,
                                                              const std::filesystem::path& relative, int flags,
                                                              mode_t mode = 0);

// The same below the open folder `base` (a descriptor, O_PATH will do).
std::expected<Descriptor, std::error_code> open_without_links_at(int base, const std::filesystem::path& relative,
                                                                 int flags, mode_t mode = 0);

// The same, one component after another from `base`: each folder opened by itself without following
// a link. The fallback for kernels without openat2 and for system call filters that refuse it;
// callable directly so that both ways are tested.
std::expected<Descriptor, std::error_code> open_without_links_by_components(const std::filesystem::path& base,
                                                                            const std::filesystem::path& relative,
                                                                            int flags, mode_t mode = 0);

// Opens the folder `folder` as O_PATH, links in its name followed as usual; an empty `folder` is the
// working folder. Where a walk without links starts.
std::expected<Descriptor, std::error_code> open_folder(const std::filesystem::path& folder);

// The error an errno value names.
std::error_code error_of(int error_number);

// Opens the folder `name` in the open folder `parent` with `flags` (O_DIRECTORY, O_NOFOLLOW and
// O_CLOEXEC added): a link there fails with ELOOP, any other kind of file with ENOTDIR.
std::expected<Descriptor, std::error_code> open_folder_without_link(int parent, const std::filesystem::path& name,
                                                                    int flags);

}  // namespace talvoro::common
