#include "platform/audio_input/shared_object.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace talvoro::platform::audio_input {
namespace {

std::string last_error() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown reason";
}

}  // namespace

std::expected<SharedObject, std::string> SharedObject::open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(fmt::format("cannot open {}: {}", soname, last_error()));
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

}  // namespace talvoro::platform::audio_input
