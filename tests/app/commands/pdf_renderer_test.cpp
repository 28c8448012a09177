// The PDF renderer against a fake browser on the search path: the arguments it is started with, the
// private folder its files live in, the fallbacks when it is missing, fails or runs too long (killed
// with its whole group, on an injected clock), and links planted where the files used to be written.

#include "app/commands/pdf_renderer.hpp"

#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/fake_browser.hpp"
#include "support/fake_environment.hpp"
#include "support/manual_clock.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::app::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::FakeBrowser;
using testing::ManualClock;

// The renderer runs against a fake browser, with the search path, the temporary root and the clock
// supplied by the fixture. Each render is judged from two sides: what the fake recorded about its
// start and its input, and what the renderer returned and left in the temporary root. Counting the
// entries there shows whether cleanup also happened after a failure or a timeout. The last two
// tests cover the helpers that build file names, without starting a browser.
constexpr std::string_view kHtml = "<html><body><h1>报告</h1></body></html>";
// The digits run down to single nanoseconds, so a base name built from a coarser time would not
// match.
const auto kStart = std::chrono::system_clock::time_point{} + std::chrono::nanoseconds(1'778'000'000'123'456'789);

// Counts direct entries only, so a leftover folder counts as one whatever it holds, and a symbolic
// link counts without being followed.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class PdfRendererTest : public ::testing::Test {
 protected:
  // The search path holds nothing but the fake's folder, so a real browser installed on the
  // machine cannot be picked up.
  PdfRenderSetup setup_for(const FakeBrowser& browser) { return setup_with_path(browser.folder().string()); }
  PdfRenderSetup setup_with_path(std::string search_path) {
    PdfRenderSetup setup;
    setup.env = testing::fake_environment({{"PATH", std::move(search_path)}});
    setup.temp_root = temp_root.path();
    // The setup keeps a pointer to the fixture's clock, not a copy. This is what lets a test
    // advance time while a render is running.
    setup.clock = &clock;
    return setup;
  }

  testing::TempDir temp_root;
  ManualClock clock{kStart};
};

TEST_F(PdfRendererTest, TheBrowserPrintsTheHtmlFromAPrivateFolderWithTheArgumentsInOrder) {
  const FakeBrowser browser;
  const auto pdf = render_html_to_pdf_via_browser(kHtml, setup_for(browser));
  ASSERT_TRUE(pdf.has_value()) << common::to_word(pdf.error());
  EXPECT_EQ(*pdf, FakeBrowser::kPdf);

  // The process id and the fixed clock make the file names predictable. The folder around them is
  // not, so its path is taken from the fourth argument and reused to check the fifth.
  const std::string base = fmt::format("talvoro-artifact-{}-1778000000123456789", ::getpid());
  const auto arguments = browser.arguments();
  ASSERT_EQ(arguments.size(), 5u);
  EXPECT_EQ(arguments[0], "--headless=new");
  EXPECT_EQ(arguments[1], "--disable-gpu");
  EXPECT_EQ(arguments[2], "--no-pdf-header-footer");
  const std::string private_folder_prefix = (temp_root.path() / "talvoro-render-").string();
  ASSERT_TRUE(arguments[3].starts_with("--print-to-pdf=" + private_folder_prefix)) << arguments[3];
  const fs::path pdf_path = arguments[3].substr(std::string_view("--print-to-pdf=").size());
  EXPECT_EQ(pdf_path.filename(), base + ".pdf");
  EXPECT_EQ(arguments[4], "file:///" + (pdf_path.parent_path() / (base + ".html")).string())
      << "four slashes before an absolute path";

  EXPECT_EQ(browser.html(), std::string(kHtml));
  // The modes come from the fake's own record, because both the files and the folder are gone once
  // the render returns. Only the owner may read the page or enter the folder.
  EXPECT_EQ(browser.html_mode(), "600");
  EXPECT_EQ(browser.folder_mode(), "700");
  EXPECT_EQ(entries_in(temp_root.path()), 0u) << "the private folder is removed with both files";
}

TEST_F(PdfRendererTest, WithoutABrowserOrWithoutAPdfTheRenderFails) {
  const testing::TempDir empty;
  EXPECT_EQ(render_html_to_pdf_via_browser(kHtml, setup_with_path(empty.path().string())),
            std::unexpected(RenderError::Failed))
      << "not on the search path";
  // A browser that writes no file and one that writes an empty file both count as failures, so a
  // caller does not receive an empty PDF as a success. The recorded HTML rules out a failed lookup
  // as the cause.
  for (const auto behaviour : {FakeBrowser::Behaviour::WriteNothing, FakeBrowser::Behaviour::WriteEmpty}) {
    const FakeBrowser browser(behaviour);
    EXPECT_EQ(render_html_to_pdf_via_browser(kHtml, setup_for(browser)), std::unexpected(RenderError::Failed));
    EXPECT_EQ(browser.html(), std::string(kHtml)) << "it ran";
  }
  EXPECT_EQ(entries_in(temp_root.path()), 0u);
}

TEST_F(PdfRendererTest, TheBrowserIsFoundInTheFirstSearchFolderThatHoldsIt) {
  const testing::TempDir empty;
  const FakeBrowser browser;
  // The first folder has no browser and must be skipped rather than end the search. The fake comes
  // before /usr/bin, so it wins even if a browser is installed there.
  const auto pdf = render_html_to_pdf_via_browser(
      kHtml, setup_with_path(empty.path().string() + ":" + browser.folder().string() + ":/usr/bin"));
  EXPECT_EQ(pdf, std::string(FakeBrowser::kPdf));
}

TEST_F(PdfRendererTest, ABrowserPastItsTimeIsKilledWithItsWholeGroup) {
  const FakeBrowser browser(FakeBrowser::Behaviour::Sleep);
  PdfRenderSetup setup = setup_for(browser);
  int sleeps = 0;
  // Replacing the wait lets the timeout pass without half a minute of real time, while the
  // interval the renderer asks for is still checked.
  setup.sleep = [&](std::chrono::milliseconds interval) {
    EXPECT_EQ(interval, std::chrono::milliseconds(50));
    if (sleeps++ == 0) {
      // Only once the browser has started its own child does time run, so that the kill has both to reach.
      EXPECT_TRUE(testing::eventually([&] { return browser.sleeper().has_value(); }));
    }
    // Each poll counts as one second. After 29 sleeps the elapsed time is 29, which is still
    // allowed; the 30th makes it 30 and the browser is killed.
    clock.advance(std::chrono::seconds(1));
  };
  EXPECT_EQ(render_html_to_pdf_via_browser(kHtml, setup), std::unexpected(RenderError::Timeout));
  EXPECT_EQ(sleeps, 30) << "killed when the elapsed whole seconds exceed 29";
  ASSERT_TRUE(browser.sleeper().has_value());
  // The end of the process is polled for, because a killed process may take a moment to disappear.
  EXPECT_TRUE(testing::eventually([&] { return testing::process_ended(*browser.sleeper()); }))
      << "the browser's own child was killed too";
  EXPECT_EQ(entries_in(temp_root.path()), 0u);
}

TEST_F(PdfRendererTest, LinksPlantedAtThePredictableNamesAreNeverFollowed) {
  const testing::TempDir elsewhere;
  const fs::path victim = elsewhere.path() / "victim.txt";
  const fs::path planted_pdf = elsewhere.path() / "planted.pdf";
  std::ofstream(victim) << "the user's own file";
  std::ofstream(planted_pdf) << "%PDF planted";
  // The clock does not move before the render, so the renderer computes this same base name and
  // the links sit exactly where a predictable path in the temporary root would lead. Writing
  // through the first would overwrite the victim, and reading through the second would return the
  // planted PDF.
  const std::string base = render_base_name(clock);
  fs::create_symlink(victim, temp_root.path() / (base + ".html"));
  fs::create_symlink(planted_pdf, temp_root.path() / (base + ".pdf"));

  const FakeBrowser browser;
  EXPECT_EQ(render_html_to_pdf_via_browser(kHtml, setup_for(browser)), std::string(FakeBrowser::kPdf));
  EXPECT_EQ(read_text_file(victim), "the user's own file");
  EXPECT_EQ(read_text_file(planted_pdf), "%PDF planted");
  EXPECT_EQ(entries_in(temp_root.path()), 2u) << "only the planted links are left";
}

TEST(RenderBaseName, IsTheProcessIdAndTheNanosecondsSinceTheEpochOrZeroBeforeIt) {
  // Five seconds before the epoch would give a negative count, which the name replaces with 0.
  const ManualClock before_epoch(std::chrono::system_clock::time_point{} - std::chrono::seconds(5));
  EXPECT_EQ(render_base_name(before_epoch), fmt::format("talvoro-artifact-{}-0", ::getpid()));
  const ManualClock later(kStart);
  EXPECT_EQ(render_base_name(later), fmt::format("talvoro-artifact-{}-1778000000123456789", ::getpid()));
}

TEST(SwapExtToHtml, ReplacesFromTheLastDotOrAppends) {
  // Only the last dot matters, so a.b.pdf keeps a.b. A dot in first or last place counts as well:
  // .pdf becomes .html, and name. does not end up with two dots.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"document", "document.html"}, {"report.pdf", "report.html"}, {"a.b.pdf", "a.b.html"}, {".pdf", ".html"},
      {"name.", "name.html"},        {"报告.PDF", "报告.html"},
  };
  for (const auto& [name, swapped] : cases) {
    EXPECT_EQ(swap_ext_to_html(name), swapped) << name;
  }
}

}  // namespace
}  // namespace talvoro::app::commands
