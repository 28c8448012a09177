/*
 * Checks how a region text picks the storage namespace and how the XDG and home values pick the
 * user's data folder. Each test walks a table of inputs and their expected results, and both
 * functions get their inputs as arguments.
 */
#include "common/storage_location.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace talvoro::common {
namespace {

TEST(StorageLocationTest, NamespaceFollowsTheTrimmedLowerCasedRegion) {
  struct Case {
    std::string region;
    std::string expected;
  };
  // Blanks at both ends go, the ideographic space included, but inner ones stay: "c n" matches no
  // region and gets the dev namespace, as empty and unknown regions do.
  for (const Case& c : {Case{"cn", "dictavo"}, Case{"  CN \n", "dictavo"}, Case{"\u3000cn", "dictavo"},
                        Case{"InTl", "dictavo-intl"}, Case{"intl ", "dictavo-intl"}, Case{"", "dictavo-dev"},
                        Case{"eu", "dictavo-dev"}, Case{"c n", "dictavo-dev"}}) {
    EXPECT_EQ(app_storage_namespace_for(c.region), c.expected) << "region [" << c.region << "]";
  }
  EXPECT_EQ(app_storage_namespace(), "dictavo");
}

TEST(StorageLocationTest, DataFolderPrefersAnAbsoluteXdgDataHomeThenHome) {
  using std::filesystem::path;
  struct Case {
    std::optional<std::string_view> xdg;
    std::optional<std::string_view> home;
    std::optional<path> expected;
  };
  // An empty or relative XDG value counts as unset, and an empty home gives no folder.
  for (const Case& c : {Case{"/data/xdg", "/home/u", path("/data/xdg")},
                        Case{std::nullopt, "/home/u", path("/home/u/.local/share")},
                        Case{"", "/home/u", path("/home/u/.local/share")},
                        Case{"relative/xdg", "/home/u", path("/home/u/.local/share")},
                        Case{std::nullopt, "", std::nullopt}, Case{std::nullopt, std::nullopt, std::nullopt},
                        Case{"/data/xdg", std::nullopt, path("/data/xdg")}}) {
    EXPECT_EQ(user_data_dir_from(c.xdg, c.home), c.expected)
        << "xdg=" << c.xdg.value_or("<unset>") << " home=" << c.home.value_or("<unset>");
  }
}

}  // namespace
}  // namespace talvoro::common
