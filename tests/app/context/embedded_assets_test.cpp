// Embedded pages: a fixture folder embedded by the build step the real bundle uses, and the
// placeholder bundle itself, served through the fallback chain.

#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/context/frontend_bundle.hpp"
#include "framework/assets.hpp"

namespace talvoro::assets {
// Declared by hand because the definition is generated by the build step. Namespace, name and
// return type have to match it, or the test does not link.
framework::AssetTable test_fixture_bundle();
}

namespace talvoro::framework {
namespace {

// Binary mode keeps the bytes as they are on disk, which the comparisons need. A file that cannot
// be opened gives an empty string and no error.
std::string fixture(const std::string& relative) {
  std::ifstream in(std::string(TALVORO_TEST_FIXTURES_DIR) + "/assets/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssetsTest, EveryFileOfTheFolderIsEmbeddedCompressedUnderItsSortedKey) {
  const AssetTable table = assets::test_fixture_bundle();
  // The matcher wants exactly these keys in exactly this order, so an extra file, a missing one or
  // an unsorted table fails.
  EXPECT_THAT(table.keys(), ::testing::ElementsAre("/agent-demo.html", "/assets/main-4f2a9c.js", "/capsule.html",
                                                   "/docs/index.html", "/index.html"));
  const auto* script = table.find("/assets/main-4f2a9c.js");
  ASSERT_NE(script, nullptr);
  // The entry found still holds the stored bytes; less than half the file's size shows that they
  // are compressed. Reading the same key then has to give back the original bytes.
  EXPECT_LT(script->compressed.size(), fixture("assets/main-4f2a9c.js").size() / 2) << "stored compressed";
  EXPECT_EQ(table.read("/assets/main-4f2a9c.js").value(), fixture("assets/main-4f2a9c.js"));
}

TEST(EmbeddedAssetsTest, RequestsFollowTheFallbackChain) {
  const AssetTable table = assets::test_fixture_bundle();
  struct Case {
    std::string request;
    std::string served;
  };
  // A request is tried as it is, then with .html added, then as a folder with index.html, and last
  // as the main page. A missing leading slash is supplied and the query and fragment are dropped,
  // so "/capsule?x=1#top" becomes "/capsule" and is answered by "/capsule.html".
  const std::vector<Case> cases{
      {"/capsule.html", "/capsule.html"},     {"/capsule", "/capsule.html"},
      {"capsule.html", "/capsule.html"},      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},         {"/nothing/here", "/index.html"},
      {"/", "/index.html"},                   {"/agent-demo.html", "/agent-demo.html"},
      {"/capsule?x=1#top", "/capsule.html"},
  };
  for (const auto& c : cases) {
    const auto served = serve_asset(table, c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->key, c.served) << c.request;
    // Keys begin with a slash and fixture paths do not, so the first character is cut off.
    EXPECT_EQ(served->bytes, fixture(c.served.substr(1))) << c.request;
  }
  EXPECT_EQ(serve_asset(table, "/assets/main-4f2a9c.js")->mime_type, "text/javascript");
}

TEST(EmbeddedAssetsTest, ACorruptEntryAndAMissingMainPageFailWithAText) {
  // Static storage, so the bytes outlive the table built on them.
  static const std::uint8_t garbage[] = {0x1b, 0xff, 0x00, 0x42};
  static const EmbeddedAsset entries[] = {{"/capsule.html", garbage}};
  const AssetTable table(entries);
  // The request reaches the entry by way of the added .html, and the text names the entry and not
  // the request. An entry that cannot be decompressed ends the search; it does not fall through to
  // the next step.
  EXPECT_THAT(serve_asset(table, "/capsule").error(), ::testing::StartsWith("embedded asset /capsule.html: brotli"));
  // This table has no /index.html, so the last step of the chain finds nothing, and the text names
  // the request.
  EXPECT_EQ(serve_asset(table, "/other").error(), "no embedded asset answers /other");
}

TEST(EmbeddedAssetsTest, ThePlaceholderBundleServesTheFiveWindowPages) {
  const AssetTable table = assets::frontend_bundle();
  for (const char* page : {"/index.html", "/capsule.html", "/result-card.html", "/agent-card.html", "/tray-popup.html"}) {
    const auto served = serve_asset(table, page);
    ASSERT_TRUE(served.has_value()) << page;
    // A missing page would be answered by /index.html, which also contains the doctype. The key
    // shows that each page was served itself.
    EXPECT_EQ(served->key, page);
    EXPECT_THAT(served->bytes, ::testing::HasSubstr("<!doctype html>"));
  }
  EXPECT_EQ(serve_asset(table, "/result-card")->key, "/result-card.html");
  EXPECT_EQ(serve_asset(table, "/settings/section")->key, "/index.html");
}

}  // namespace
}  // namespace talvoro::framework
