/*
 * Loads libsndfile on demand and resolves the five functions the replay input needs into one
 * table, which the process then shares.
 */
#include "platform/audio_input/sndfile_calls.hpp"

#include "platform/audio_input/shared_object.hpp"

namespace talvoro::platform::audio_input {
namespace {

// The ABI the header describes.
constexpr const char* kLibrary = "libsndfile.so.1";

std::expected<SndFileCalls, std::string> load() {
  const auto library = SharedObject::open(kLibrary);
  if (!library) {
    return std::unexpected(library.error());
  }
  SndFileCalls calls;
  // The bindings have all run before the check; the first failure in this order is reported.
  if (auto bound = all_bound({
          library->bind("sf_open", calls.open),
          library->bind("sf_close", calls.close),
          library->bind("sf_strerror", calls.error_text),
          library->bind("sf_readf_short", calls.read_short_frames),
          library->bind("sf_readf_float", calls.read_float_frames),
      });
      !bound) {
    return std::unexpected(bound.error());
  }
  return calls;
}

}  // namespace

const std::expected<SndFileCalls, std::string>& sndfile_calls() {
  // Static initialisation runs load() once even with concurrent callers. A failure is kept too, so
  // it is not retried.
  static const auto* calls = new std::expected<SndFileCalls, std::string>(load());  // used until the end
  return *calls;
}

}  // namespace talvoro::platform::audio_input
