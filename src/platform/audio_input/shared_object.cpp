#include "platform/audio_input/shared_object.hpp"

#include <dlfcn.h>

#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace talvoro::platform::audio_input {
namespace {

// What `open` writes before the library's name and the loader's error.
constexpr std::string_view kOpenFailure = "cannot open ";
// A path longer than this is cut to its file name: the folder of a deep library path would take most
// of a bounded message.
constexpr std::size_t kLongestKeptPath = 64;
constexpr std::string_view kCutFolder = "…";

std::string last_error() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown reason";
}

}  // namespace

std::expected<SharedObject, std::string> SharedObject::open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(fmt::format("{}{}: {}", kOpenFailure, soname, last_error()));
  }
  return SharedObject(handle, soname);
}

std::expected<void*, std::string> SharedObject::address(const char* name) const {
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (found == nullptr) {
    return std::unexpected(fmt::format("{} has no {}: {}", soname_, name, last_error()));
  }
  return found;
}

std::expected<void, std::string> all_bound(std::initializer_list<std::expected<void, std::string>> bindings) {
  for (const auto& bound : bindings) {
    if (!bound) {
      return bound;
    }
  }
  return {};
}

// The loader's error names the file it found and could not load first ("/dir/libx.so.2: file too
// short"); one it did not find has no path ("libx.so.2: cannot open shared object file: …").
std::string with_short_library_paths(std::string_view text) {
  std::string shortened;
  std::size_t copied = 0;
  for (std::size_t failure = text.find(kOpenFailure); failure != std::string_view::npos;
       failure = text.find(kOpenFailure, copied)) {
    const std::size_t name_end = text.find(": ", failure + kOpenFailure.size());
    if (name_end == std::string_view::npos) {
      break;
    }
    const std::size_t path_begin = name_end + 2;
    shortened.append(text.substr(copied, path_begin - copied));
    copied = path_begin;
    const std::size_t path_end = text.find(": ", path_begin);
    if (path_end == std::string_view::npos || text.substr(path_begin, 1) != "/") {
      continue;
    }
    const std::string_view path = text.substr(path_begin, path_end - path_begin);
    if (path.size() > kLongestKeptPath) {
      shortened.append(kCutFolder);
      shortened.append(path.substr(path.rfind('/')));
    } else {
      shortened.append(path);
    }
    copied = path_end;
  }
  shortened.append(text.substr(copied));
  return shortened;
}

}  // namespace talvoro::platform::audio_input
