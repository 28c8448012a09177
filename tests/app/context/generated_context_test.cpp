// The generated context: the main window's record, the identity the read model shares, the
// permission table as label × operation and URL scopes, and a parse failure of its fixed data.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/context/app_identity.hpp"
#include "app/context/generated_context.hpp"
#include "app/read_model/app_read_model.hpp"

namespace talvoro::app::context {
namespace {

// The fields are filled by position, so their order must follow the struct. The host names come
// back in the tests below, in the updater's endpoint and in the addresses that may be opened.
ContextSettings test_settings() {
  return ContextSettings{false,
                         "http://localhost:5173",
                         "releases.example.invalid",
                         "",
                         {"talvoro.example.invalid", "www.talvoro.example.invalid", "maker.example.invalid"},
                         "auth.example.invalid",
                         "backend.example.invalid"};
}

// The context is built on the first call and then shared by the tests as a constant. A test that
// needs other settings builds its own, as the one for the development server address does.
const framework::Context& context() {
  static const framework::Context built = build_generated_context(test_settings()).value();
  return built;
}

// The third value says that the page is a local one, so the tables below ask about the
// application's own pages. The address is left out for operations that have none.
bool allows(std::string_view operation, std::string_view label, std::optional<std::string_view> url = std::nullopt) {
  return context().permissions.allows({operation, label, true, url});
}

TEST(GeneratedContextTest, IdentityAndTheMainWindowRecord) {
  const auto& c = context();
  EXPECT_EQ(c.identity.product_name, "TALVORO");
  EXPECT_EQ(c.identity.version, "0.2.8");
  EXPECT_EQ(c.identity.identifier, "com.quenmarlow.cn");
  // The pages read the version from the read model, so it must not drift away from the one the
  // context declares.
  EXPECT_EQ(AppReadModel::initial().version, c.identity.version) << "one declaration of the version";
  EXPECT_EQ(c.version.major, 0u);
  EXPECT_EQ(c.version.minor, 2u);
  EXPECT_EQ(c.version.patch, 8u);
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"talvoro"});
  // Only the host comes from the settings; the scheme and the path /releases/latest.json are added
  // when the context is built.
  EXPECT_EQ(c.updater.endpoints, std::vector<std::string>{"https://releases.example.invalid/releases/latest.json"});
  // Fatal, because the first window is read next and an empty list has none.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& main = c.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, framework::WindowUrl::app("index.html"));
  EXPECT_EQ(main.size, (framework::LogicalSize{1180, 820}));
  // The smallest size equals the starting size, so the window can grow but not shrink below its
  // first layout.
  EXPECT_EQ(main.min_size, (framework::LogicalSize{1180, 820}));
  // The window starts hidden, so something has to show it later.
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(main.theme, framework::Theme::Light);
  EXPECT_TRUE(main.drag_drop_enabled);
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->pixels.size(), 262144u);
}

TEST(GeneratedContextTest, GrantsByWindowAndOperation) {
  const std::vector<std::string> labels{"main", "capsule", "agent-card", "result-card", "tray-popup",
                                        "code-review-window-3"};
  struct Row {
    std::string operation;
    std::string grants;  // one letter per label above: y granted, - refused
  };
  // Each text is read against the labels above: "yy---y" grants main, capsule and the code review
  // window and refuses the two cards and the tray popup. Rows of dashes only are operations that
  // none of these windows may call.
  const std::vector<Row> rows{
      {"event|listen", "yyyyyy"},
      {"event|unlisten", "yy---y"},
      {"event|emit", "yyyy--"},
      {"event|emit_to", "yy----"},
      {"window|show", "yyyy--"},
      {"window|set_position", "yyyy--"},
      {"window|is_maximized", "yyy---"},
      {"window|maximize", "--y---"},
      {"window|set_focus", "--y---"},
      {"window|start_dragging", "--y---"},
      {"window|set_ignore_cursor_events", "yy----"},
      {"window|close", "-----y"},
      {"window|title", "yy----"},
      {"window|set_title", "------"},
      {"window|set_decorations", "------"},
      {"window|set_always_on_top", "------"},
      {"app|version", "yy----"},
      {"tray|set_tooltip", "yy----"},
      {"dialog|message", "yy----"},
      {"process|restart", "yy----"},
      {"updater|download_and_install", "yy----"},
      {"global-shortcut|register", "------"},
      {"deep-link|get_current", "------"},
      {"opener|reveal_item_in_dir", "------"},
      {"window|create", "------"},
  };
  for (const auto& row : rows) {
    // Every text must have as many letters as there are labels, as the index runs over the labels
    // and is not checked against the text.
    for (std::size_t i = 0; i < labels.size(); ++i) {
      EXPECT_EQ(allows(row.operation, labels[i]), row.grants[i] == 'y') << row.operation << " for " << labels[i];
    }
  }
  // The table's label code-review-window-3 is matched by a pattern, so windows with other endings
  // share its grants, but the bare name does not.
  EXPECT_FALSE(allows("window|close", "code-review-window")) << "the pattern needs the dash";
  // The same operation and label are granted to a local page in the first row, so only the third
  // value makes the difference here.
  EXPECT_FALSE(context().permissions.allows({"event|listen", "main", false})) << "remote pages get nothing";
}

TEST(GeneratedContextTest, UrlScopesOfOpeningAnAddress) {
  struct Case {
    std::string label;
    std::string url;
    bool allowed;
  };
  // Main and capsule may open only the configured hosts, and those over https. The sign-in address
  // depends on its query too: response_type=code passes and token does not. The two cards may open
  // any http or https address but not mailto or tel, and the tray popup may open nothing, not even
  // the product's own site.
  const std::vector<Case> cases{
      {"main", "https://talvoro.example.invalid", true},
      {"main", "https://www.talvoro.example.invalid/changelog", true},
      {"capsule", "https://maker.example.invalid/about", true},
      {"main", "https://backend.example.invalid/any/path", true},
      {"main",
       "https://auth.example.invalid/connect/qrconnect?appid=a1&redirect_uri=r&response_type=code&scope=snsapi_login"
       "&state=s#wechat_redirect",
       true},
      {"main",
       "https://auth.example.invalid/connect/qrconnect?appid=a1&redirect_uri=r&response_type=token&scope=snsapi_login"
       "&state=s#wechat_redirect",
       false},
      {"main", "https://elsewhere.example/", false},
      {"main", "http://talvoro.example.invalid", false},
      {"agent-card", "https://elsewhere.example/x", true},
      {"result-card", "http://elsewhere.example/", true},
      {"agent-card", "mailto:someone@example.org", false},
      {"result-card", "tel:+100", false},
      {"tray-popup", "https://talvoro.example.invalid", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allows("opener|open_url", c.label, c.url), c.allowed) << c.label << " " << c.url;
  }
}

TEST(GeneratedContextTest, AnUnparsableDevelopmentServerAddressFailsTheContext) {
  // A changed copy leaves the shared context alone. The spaces make the address unparsable.
  auto settings = test_settings();
  settings.dev_server_url = "localhost:5173 with spaces";
  const auto built = build_generated_context(settings);
  // Fatal, because the error can be read only if the build failed. The text must quote the setting
  // as it was given.
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "invalid development server address `localhost:5173 with spaces`");
}

TEST(SemanticVersionTest, ParsesTheCoreAndRefusesOtherText) {
  EXPECT_TRUE(framework::parse_semantic_version("1.20.3-beta.1+build.5").has_value());
  for (const char* text : {"0.2", "0.2.8.1", "01.2.3", "a.b.c", "1.2.3-", "", "1.2.3+"}) {
    EXPECT_FALSE(framework::parse_semantic_version(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace talvoro::app::context
