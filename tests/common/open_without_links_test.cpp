// Opening below a folder with no link followed on the way, by the kernel's one call and by the walk
// through the components that stands in for it on older kernels.

#include "common/open_without_links.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/descriptor_io.hpp"
#include "support/file_modes.hpp"
#include "support/system_call_filter.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limit.hpp"

namespace talvoro::common {
namespace {

namespace fs = std::filesystem;

using Opener = std::function<std::expected<Descriptor, std::error_code>(const fs::path&, const fs::path&, int, mode_t)>;

// One of the two implementations under test, with the label that failure messages show for it.
struct Way {
  std::string label;
  Opener open;
};

// Both ways must give the same results and the same error codes. Calling the walk directly tests
// it even where the kernel has openat2.
const std::vector<Way> kWays{
    {"openat2", [](const fs::path& base, const fs::path& relative, int flags,
                   mode_t mode) { return open_without_links(base, relative, flags, mode); }},
    {"by components", [](const fs::path& base, const fs::path& relative, int flags,
                         mode_t mode) { return open_without_links_by_components(base, relative, flags, mode); }},
};

// base/real/docs/notes.txt, with links beside the real names.
class OpenWithoutLinksTest : public ::testing::Test {
 protected:
  // The two notes.txt differ in content, so the text read tells which file was reached. Only
  // `linked` leaves the base; the other two links point back inside it and must be refused all the
  // same.
  OpenWithoutLinksTest() {
    fs::create_directories(base() / "real" / "docs");
    std::ofstream(base() / "real" / "docs" / "notes.txt") << "mine";
    fs::create_directories(elsewhere_.path() / "docs");
    std::ofstream(elsewhere_.path() / "docs" / "notes.txt") << "not yours";
    fs::create_directory_symlink(elsewhere_.path(), base() / "linked");
    fs::create_directory_symlink(base() / "real" / "docs", base() / "real" / "docs-link");
    fs::create_symlink(base() / "real" / "docs" / "notes.txt", base() / "real" / "docs" / "notes-link.txt");
  }
  fs::path base() const { return temp_.path(); }

  testing::TempDir temp_;
  // Lies outside the base, as the target of links that lead out of it.
  testing::TempDir elsewhere_;
};

// A failed read turns into a marker text, so the comparison fails with something readable.
std::string read_all_of(const Descriptor& file) { return read_all(file.get()).value_or("<read failed>"); }

TEST_F(OpenWithoutLinksTest, OpensWhatHasNoLinkAndRefusesEveryLinkOnTheWay) {
  struct Case {
    std::string label;
    fs::path relative;
    std::errc error;  // std::errc{}: opens and reads "mine"
  };
  // A link gives the same error whether it is the last name or a folder on the way. A leading
  // slash does not lead to the root of the file system, and an empty path is an error rather than
  // the base itself.
  const std::vector<Case> cases{
      {"plain", "real/docs/notes.txt", std::errc{}},
      {"leading root taken as relative", "/real/docs/notes.txt", std::errc{}},
      {"dot names skipped", "./real/./docs/notes.txt", std::errc{}},
      {"the file is a link", "real/docs/notes-link.txt", std::errc::too_many_symbolic_link_levels},
      {"a folder is a link", "linked/docs/notes.txt", std::errc::too_many_symbolic_link_levels},
      {"an inner folder is a link", "real/docs-link/notes.txt", std::errc::too_many_symbolic_link_levels},
      {"missing", "real/docs/none.txt", std::errc::no_such_file_or_directory},
      {"a file where a folder should be", "real/docs/notes.txt/x", std::errc::not_a_directory},
      {"nothing to open", "", std::errc::invalid_argument},
  };
  for (const Way& way : kWays) {
    for (const Case& c : cases) {
      const auto opened = way.open(base(), c.relative, O_RDONLY, 0);
      if (c.error == std::errc{}) {
        ASSERT_TRUE(opened.has_value()) << way.label << ", " << c.label << ": " << opened.error().message();
        EXPECT_EQ(read_all_of(*opened), "mine") << way.label << ", " << c.label;
      } else {
        ASSERT_FALSE(opened.has_value()) << way.label << ", " << c.label;
        EXPECT_EQ(opened.error(), c.error) << way.label << ", " << c.label << ": " << opened.error().message();
      }
    }
  }
}

TEST_F(OpenWithoutLinksTest, TheBaseItselfIsReachedThroughItsLinks) {
  for (const Way& way : kWays) {
    // The name `linked` is refused inside the relative path, but followed here as part of the
    // base: only what comes after the base is held to the rule.
    const auto opened = way.open(base() / "linked", "docs/notes.txt", O_RDONLY, 0);
    ASSERT_TRUE(opened.has_value()) << way.label << ": " << opened.error().message();
    EXPECT_EQ(read_all_of(*opened), "not yours") << way.label;
  }
}

TEST_F(OpenWithoutLinksTest, CreatesWithTheModeButNeverThroughALink) {
  // This umask takes no bit from 0600, so the file must end up with exactly the mode asked for.
  const testing::ScopedUmask usual(022);
  for (const Way& way : kWays) {
    const fs::path created = base() / "real" / "docs" / "new.txt";
    // Both ways use the same names. Without this, O_EXCL would make the second way fail on the
    // file the first one left.
    fs::remove(created);
    ASSERT_TRUE(way.open(base(), "real/docs/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600).has_value()) << way.label;
    EXPECT_EQ(testing::file_mode(created), 0600u) << way.label;

    const fs::path dangling = base() / "real" / "docs" / "dangling.txt";
    fs::remove(dangling);
    // The target does not exist, so an open that followed the link with O_CREAT would create a
    // file outside the base.
    fs::create_symlink(elsewhere_.path() / "created-through.txt", dangling);
    // O_EXCL is left out on purpose: together with O_CREAT it fails on any existing name, links
    // included, and would hide whether the link itself is refused.
    const auto through = way.open(base(), "real/docs/dangling.txt", O_WRONLY | O_CREAT, 0600);
    ASSERT_FALSE(through.has_value()) << way.label;
    EXPECT_EQ(through.error(), std::errc::too_many_symbolic_link_levels) << way.label;
    EXPECT_FALSE(fs::exists(elsewhere_.path() / "created-through.txt")) << way.label;
  }
}

TEST_F(OpenWithoutLinksTest, AFolderInsideAnOpenFolderIsOpenedOnlyWhenItIsNoLink) {
  // O_PATH gives a descriptor that only marks the place of the folder, which is enough to open
  // names below it.
  const Descriptor real(::open((base() / "real").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(real.valid());
  EXPECT_TRUE(open_folder_without_link(real.get(), "docs", O_PATH).has_value());
  EXPECT_EQ(open_folder_without_link(real.get(), "docs-link", O_PATH).error(),
            std::errc::too_many_symbolic_link_levels);
  // A plain file as the last name is refused as well, with the error for something that is not a
  // folder.
  EXPECT_EQ(open_folder_without_link(real.get(), "docs/notes.txt", O_PATH).error(), std::errc::not_a_directory);
}

// Where openat2 is refused, the walk through the components opens the same files and refuses the same links.
TEST_F(OpenWithoutLinksTest, WhereOpenat2IsRefusedTheWalkStandsInForIt) {
  // ENOSYS is the answer of a kernel that does not know the call; EPERM is a common answer of
  // sandboxes that forbid it. The walk has to step in for both.
  for (const int refusal : {EPERM, ENOSYS}) {
    // The filter stays on the process that installs it, so it is set in a child and the other
    // tests keep openat2. The child hands its findings back as text, and the time limit ends a run
    // that hangs.
    const auto run = testing::run_in_child_within(std::chrono::seconds(20), [&]() -> std::string {
      // The filter has to be in place before the opens below. If it cannot be installed, the text
      // returned differs from the expected one, so the test fails instead of passing with openat2
      // still at work.
      if (!testing::answer_system_calls_with(refusal, {SYS_openat2})) {
        return "no system call filter";
      }
      const auto plain = open_without_links(base(), "real/docs/notes.txt", O_RDONLY);
      const auto linked = open_without_links(base(), "linked/docs/notes.txt", O_RDONLY);
      // Each half is the file's content if it opened and the error's message if not, so one string
      // shows both the file that must open and the link that must be refused.
      return fmt::format("{}, {}", plain ? read_all_of(*plain) : plain.error().message(),
                         linked ? read_all_of(*linked) : linked.error().message());
    });
    ASSERT_EQ(run.outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run.outcome);
    EXPECT_EQ(run.result, "mine, " + std::make_error_code(std::errc::too_many_symbolic_link_levels).message())
        << "openat2 answering " << std::make_error_code(static_cast<std::errc>(refusal)).message();
  }
}

}  // namespace
}  // namespace talvoro::common
