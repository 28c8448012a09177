// The sound libraries are opened when first needed: a library or function that is not there is an
// error that names it, never a crash; one that is there is called through what was bound (the replay
// tests read their files so).

#include "platform/audio_input/shared_object.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/audio_input/sndfile_calls.hpp"

namespace talvoro::platform::audio_input {
namespace {

using ::testing::HasSubstr;

TEST(SharedObject, AMissingLibraryIsAnErrorNamingIt) {
  const auto library = SharedObject::open("libtalvoro-no-such-library.so.7");
  ASSERT_FALSE(library);
  EXPECT_THAT(library.error(), HasSubstr("cannot open libtalvoro-no-such-library.so.7: "));
}

TEST(SharedObject, AMissingFunctionIsAnErrorNamingTheLibraryAndTheFunction) {
  const auto library = SharedObject::open("libsndfile.so.1");
  ASSERT_TRUE(library) << library.error();
  int (*function)() = nullptr;
  const auto bound = library->bind("talvoro_no_such_function", function);
  ASSERT_FALSE(bound);
  EXPECT_THAT(bound.error(), HasSubstr("libsndfile.so.1 has no talvoro_no_such_function"));
  EXPECT_EQ(function, nullptr);
}

TEST(SharedObject, TheFirstFailedBindingIsTheError) {
  const auto library = SharedObject::open("libsndfile.so.1");
  ASSERT_TRUE(library) << library.error();
  const char* (*version)() = nullptr;
  int (*missing)() = nullptr;
  EXPECT_TRUE(all_bound({library->bind("sf_version_string", version)}));
  const auto bound = all_bound({library->bind("sf_version_string", version), library->bind("talvoro_first", missing),
                                library->bind("talvoro_second", missing)});
  ASSERT_FALSE(bound);
  EXPECT_THAT(bound.error(), HasSubstr("talvoro_first"));
}

// The error log's form of a failure: a deep folder of the file the loader could not load goes, its file
// name and the loader's reason stay; everything else is as written.
TEST(SharedObject, ALongPathInTheLoadersErrorIsCutToItsFileName) {
  const std::string deep_folder = "/" + std::string(166, 'd');
  const std::string start_failed = "[coreaudio] 未找到麦克风设备: PortAudio did not start: ";
  // Paths of 64 and 65 bytes: the longest kept whole and the shortest cut.
  const std::string longest_kept = "/" + std::string(45, 'k') + "/libportaudio.so.2";
  const std::string shortest_cut = "/" + std::string(46, 'c') + "/libportaudio.so.2";
  ASSERT_EQ(longest_kept.size(), 64u);
  ASSERT_EQ(shortest_cut.size(), 65u);
  struct Case {
    const char* label;
    std::string text;
    std::string shortened;
  };
  const Case cases[] = {
      {"deep folder", start_failed + "cannot open libportaudio.so.2: " + deep_folder + "/libportaudio.so.2: file too short",
       start_failed + "cannot open libportaudio.so.2: …/libportaudio.so.2: file too short"},
      {"deep folder of a dependency", "cannot open libportaudio.so.2: " + deep_folder + "/libasound.so.2: invalid ELF header",
       "cannot open libportaudio.so.2: …/libasound.so.2: invalid ELF header"},
      {"short folder", "cannot open libportaudio.so.2: /usr/lib/libportaudio.so.2: file too short",
       "cannot open libportaudio.so.2: /usr/lib/libportaudio.so.2: file too short"},
      {"64 bytes", "cannot open libportaudio.so.2: " + longest_kept + ": file too short",
       "cannot open libportaudio.so.2: " + longest_kept + ": file too short"},
      {"65 bytes", "cannot open libportaudio.so.2: " + shortest_cut + ": file too short",
       "cannot open libportaudio.so.2: …/libportaudio.so.2: file too short"},
      {"not found", "cannot open libportaudio.so.2: libportaudio.so.2: cannot open shared object file: No such file",
       "cannot open libportaudio.so.2: libportaudio.so.2: cannot open shared object file: No such file"},
      {"no reason after the path", "cannot open libportaudio.so.2: " + deep_folder,
       "cannot open libportaudio.so.2: " + deep_folder},
      {"not the loader's", "replay source " + deep_folder + "/a.wav: unreadable",
       "replay source " + deep_folder + "/a.wav: unreadable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_short_library_paths(c.text), c.shortened) << c.label;
  }
}

TEST(SndFileCalls, AFileThatIsNotThereIsTheLibrarysOwnError) {
  const auto& sndfile = sndfile_calls();
  ASSERT_TRUE(sndfile) << sndfile.error();
  SF_INFO info{};
  SNDFILE* file = sndfile->open("/nonexistent/talvoro.wav", SFM_READ, &info);
  EXPECT_EQ(file, nullptr);
  EXPECT_THAT(std::string(sndfile->error_text(nullptr)), ::testing::Not(::testing::IsEmpty()));
}

}  // namespace
}  // namespace talvoro::platform::audio_input
