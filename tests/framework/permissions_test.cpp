// Label and URL patterns: "*" is any run of characters, every other character (the "?" of a query
// included) is itself.

#include <gtest/gtest.h>

#include "framework/permissions.hpp"

namespace talvoro::framework {
namespace {

TEST(GlobPatternTest, MatchesAsAGlobOfStarsOnly) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  };
  // A star also matches an empty run, so "code-review-window-" fits its own pattern, and the whole
  // subject must be used up: for "*a*b" the stars take "x" and "xx" of "xaxxb", but "xaxxbc"
  // leaves a "c" over. The "qrconnectXappid" row would match if "?" stood for any character.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"code-review-window-*", "code-review-window-", true},
      {"code-review-window-*", "code-review-window-7", true},
      {"code-review-window-*", "code-review-windo", false},
      {"https://*", "https://a.example/x", true},
      {"https://*", "mailto:x@example.com", false},
      {"https://h/connect/qrconnect?appid=*&state=*#wechat_redirect",
       "https://h/connect/qrconnect?appid=1&state=2#wechat_redirect", true},
      {"https://h/connect/qrconnect?appid=*&state=*#wechat_redirect",
       "https://h/connect/qrconnectXappid=1&state=2#wechat_redirect", false},
      {"*a*b", "xaxxb", true},
      {"*a*b", "xaxxbc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobPattern::parse(c.pattern)->matches(c.subject), c.matches) << c.pattern << " ~ " << c.subject;
  }
  EXPECT_FALSE(GlobPattern::parse("").has_value());
}

TEST(PermissionTableTest, OnlyLocalPagesOfGrantedWindowsAndForUrlsOnlyWithinTheScope) {
  PermissionTable table;
  // The first list holds window labels, the second the URL patterns, of which one match is enough.
  PermissionGrant cards{{*GlobPattern::parse("agent-card")}, {*GlobPattern::parse("http://*"), *GlobPattern::parse("https://*")}};
  table.grant("opener|open_url", cards);
  table.grant("window|close", PermissionGrant{{*GlobPattern::parse("code-review-window-*")}});
  EXPECT_TRUE(table.allows({"opener|open_url", "agent-card", true, "https://example.org/"}));
  EXPECT_FALSE(table.allows({"opener|open_url", "agent-card", true, "mailto:a@example.org"}));
  // A grant with a URL scope also refuses a request that brings no URL.
  EXPECT_FALSE(table.allows({"opener|open_url", "agent-card", true, std::nullopt}));
  // The same request as the allowed one above, except that the page is not local.
  EXPECT_FALSE(table.allows({"opener|open_url", "agent-card", false, "https://example.org/"}));
  // The locality and the URL are left at their defaults here, and a grant without a URL scope asks
  // for no URL.
  EXPECT_TRUE(table.allows({"window|close", "code-review-window-1"}));
  EXPECT_FALSE(table.allows({"window|close", "main"}));
  EXPECT_FALSE(table.allows({"window|set_title", "main"}));
}

}  // namespace
}  // namespace talvoro::framework
