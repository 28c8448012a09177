/*
 * Checks 200 generated identifiers against the version 4 form, with 8, 9, a or b opening the
 * fourth group; a set drops repeats, so its size shows them distinct.
 */
#include "common/ids.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace talvoro::common {
namespace {

TEST(Ids, UuidsAreCanonicalLowerCaseVersion4AndDistinct) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace talvoro::common
