#pragma once

// A shared library opened by the code that uses it, when it first needs it, instead of by the dynamic
// loader at the program's start. The sound libraries (PortAudio, which brings ALSA, JACK and Berkeley
// DB, and libsndfile, which brings four codecs) are a fifth of what a start maps and relocates before
// `main`, and a start records no sound: the sound system's start thread opens them.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace talvoro::platform::audio_input {

class SharedObject {
 public:
  // Opens the library by its versioned name ("libportaudio.so.2"). It stays open for the rest of the
  // process: the libraries start threads and register handlers that must not outlive their code.
  static std::expected<SharedObject, std::string> open(const char* soname);

  // Sets `function` to the library's function `name`; the error names the library and the function.
  template <typename Function>
  std::expected<void, std::string> bind(const char* name, Function*& function) const {
    auto found = address(name);
    if (!found) {
      return std::unexpected(std::move(found.error()));
    }
    function = reinterpret_cast<Function*>(*found);
    return {};
  }

 private:
  SharedObject(void* handle, const char* soname) : handle_(handle), soname_(soname) {}
  std::expected<void*, std::string> address(const char* name) const;

  void* handle_;
  std::string soname_;
};

// Nothing when every binding succeeded, else the first failure: `all_bound({library.bind(…), …})`.
std::expected<void, std::string> all_bound(std::initializer_list<std::expected<void, std::string>> bindings);

// `text` with each long path of a file the loader could not load, in a failure of `open`, cut to its
// file name: "cannot open libportaudio.so.2: …/libportaudio.so.2: file too short". For records whose
// messages are bounded (the error log's): the library's name and the loader's reason stay; the log line
// and the device info keep the whole text.
std::string with_short_library_paths(std::string_view text);

}  // namespace talvoro::platform::audio_input
