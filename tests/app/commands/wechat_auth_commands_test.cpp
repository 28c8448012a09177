// The WeChat sign-in window: the address and callback rules, the rectangle rules, opening, placing and
// closing over the main window, the main-thread job's limit, and that the window's page reaches no
// command.

#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "app/commands/wechat_auth_commands.hpp"
#include "app/commands/wechat_auth_url.hpp"
#include "common/form_urlencoded.hpp"
#include "support/command_host.hpp"
#include "support/eventually.hpp"

namespace talvoro::testing {
namespace {

using app::commands::AuthRect;
using app::commands::check_auth_rect;
using app::commands::validated_wechat_authorize_url;
using app::commands::WechatAuthHosts;
using common::json::Json;

// The product host is paired with the path /api/auth/wechat/callback and the sign-in host with
// /auth/wechat/callback. The cases below accept each host only with its own path.
constexpr std::string_view kProductCallback = "https://talvoro.invalid/api/auth/wechat/callback";

// The query is appended as it stands, so a caller must encode values itself. That also lets a case
// pass "#x" to build an address whose query is empty and followed by a fragment.
std::string authorize_url(std::string_view query) {
  return "https://open.weixin.qq.com/connect/qrconnect?" + std::string(query);
}

// The callback is form-encoded, so its own colon, question mark or hash stays inside the
// redirect_uri value. Without that, "callback?next=x" or "callback#x" would change the outer
// address instead of testing the callback's rules.
std::string with_callback(std::string_view callback) {
  return authorize_url("appid=wx1&redirect_uri=" + common::form_urlencode_component(callback) +
                       "&response_type=code&scope=snsapi_login&state=s1");
}

// The expected texts also fix the order of the checks: the address itself, then its parameters,
// then whether a callback is there, whether it parses, and whether it is allowed. The case with an
// empty appid and no callback shows one step of this, as it reports the missing parameters and not
// the missing callback.
TEST(WechatAuthUrlTest, AddressAndCallbackRules) {
  // The first host is the one the address must name, the second the product's. A callback on
  // auth.talvoro.invalid is accepted as well, though only these two hosts are handed in.
  const WechatAuthHosts hosts{"open.weixin.qq.com", "talvoro.invalid"};
  // It starts with an ampersand, so it can follow any query that already has a parameter. One case
  // adds a bare plus after it, which form decoding turns into a trailing space, and the callback
  // then no longer parses.
  const std::string cb = "&redirect_uri=" + common::form_urlencode_component(kProductCallback);
  struct Case {
    std::string label;
    std::string url;
    std::string error;  // empty: accepted
  };
  // One text covers a wrong scheme, host, port, user name or path of the address, so the case
  // labels are what tells these refusals apart.
  const std::string not_allowed = "微信授权地址不在允许范围内";
  // This text stands for a parameter that is absent, empty or has the wrong value: "appid=", a
  // bare "appid" and "response_type=token" all end here. A missing redirect_uri has its own text.
  const std::string missing = "微信授权地址缺少必要参数";
  // Used when the callback parses but differs in scheme, host, port, path, query or fragment. The
  // path is compared exactly, so a trailing slash is enough to refuse it.
  const std::string callback_not_allowed = "微信回调地址不在允许范围内";
  // Keys and values are compared after decoding: "snsapi%5Flogin" reads as snsapi_login and
  // "re%64irect_uri" as redirect_uri. Of a repeated parameter the first one counts, so
  // "scope=snsapi_login&scope=x" passes and the reverse order fails. Port 443 is the default of
  // https and changes nothing, and scheme and host ignore letter case.
  const std::vector<Case> cases{
      {"product callback", with_callback(kProductCallback), ""},
      {"sign-in host callback", with_callback("https://auth.talvoro.invalid/auth/wechat/callback"), ""},
      {"callback with port 443", with_callback("https://talvoro.invalid:443/api/auth/wechat/callback"), ""},
      {"upper-case scheme and hosts",
       "HTTPS://OPEN.WEIXIN.QQ.COM/connect/qrconnect?appid=wx1&response_type=code&scope=snsapi_login&state=s"
       "&redirect_uri=" + common::form_urlencode_component("HTTPS://TALVORO.INVALID/api/auth/wechat/callback"),
       ""},
      {"port 443 on the address",
       "https://open.weixin.qq.com:443/connect/qrconnect?appid=a&state=s&response_type=code&scope=snsapi_login" + cb,
       ""},
      {"scope with %5F", authorize_url("appid=a&state=s&response_type=code&scope=snsapi%5Flogin" + cb), ""},
      {"two scopes, the first right",
       authorize_url("appid=a&state=s&response_type=code&scope=snsapi_login&scope=x" + cb), ""},
      {"not an address", "not a url", "微信授权地址格式无效"},
      {"http", "http://open.weixin.qq.com/connect/qrconnect?appid=a&state=s&response_type=code&scope=snsapi_login" + cb,
       not_allowed},
      {"other host", "https://weixin.qq.com/connect/qrconnect?appid=a&state=s&response_type=code&scope=snsapi_login" + cb,
       not_allowed},
      {"port 8443",
       "https://open.weixin.qq.com:8443/connect/qrconnect?appid=a&state=s&response_type=code&scope=snsapi_login" + cb,
       not_allowed},
      {"user name",
       "https://u@open.weixin.qq.com/connect/qrconnect?appid=a&state=s&response_type=code&scope=snsapi_login" + cb,
       not_allowed},
      {"other path",
       "https://open.weixin.qq.com/connect/qrconnect/?appid=a&state=s&response_type=code&scope=snsapi_login" + cb,
       not_allowed},
      {"empty appid, no callback", authorize_url("appid=&state=s&response_type=code&scope=snsapi_login"), missing},
      {"no state", authorize_url("appid=a&response_type=code&scope=snsapi_login" + cb), missing},
      {"other response type", authorize_url("appid=a&state=s&response_type=token&scope=snsapi_login" + cb), missing},
      {"two scopes, the first wrong",
       authorize_url("appid=a&state=s&response_type=code&scope=x&scope=snsapi_login" + cb), missing},
      {"no callback", authorize_url("appid=a&state=s&response_type=code&scope=snsapi_login"),
       "微信授权地址缺少回调地址"},
      {"callback not an address", with_callback("not a url"), "微信回调地址格式无效"},
      {"plus in the callback read as a space",
       authorize_url("appid=a&state=s&response_type=code&scope=snsapi_login" + cb + "+"), "微信回调地址格式无效"},
      {"encoded key", authorize_url("appid=a&state=s&response_type=code&scope=snsapi_login&re%64irect_uri=" +
                                    common::form_urlencode_component(kProductCallback)),
       ""},
      {"a key without a value", authorize_url("appid&state=s&response_type=code&scope=snsapi_login" + cb), missing},
      {"a fragment after the query", with_callback(kProductCallback) + "#x", ""},
      // An empty query, or one of a separator only, before a fragment.
      {"?#", authorize_url("#"), missing},
      {"?#x", authorize_url("#x"), missing},
      {"?&#", authorize_url("&#"), missing},
      {"?=#", authorize_url("=#"), missing},
      {"??#", authorize_url("?#"), missing},
      {"?", authorize_url(""), missing},
      {"no query", "https://open.weixin.qq.com/connect/qrconnect", missing},
      {"no query, a fragment", "https://open.weixin.qq.com/connect/qrconnect#", missing},
      {"callback with a trailing slash", with_callback("https://talvoro.invalid/api/auth/wechat/callback/"),
       callback_not_allowed},
      {"callback with a query", with_callback("https://talvoro.invalid/api/auth/wechat/callback?next=x"),
       callback_not_allowed},
      {"callback with a fragment", with_callback("https://talvoro.invalid/api/auth/wechat/callback#x"),
       callback_not_allowed},
      {"callback over http", with_callback("http://talvoro.invalid/api/auth/wechat/callback"), callback_not_allowed},
      {"callback on another port", with_callback("https://talvoro.invalid:8443/api/auth/wechat/callback"),
       callback_not_allowed},
      {"callback path of the other host", with_callback("https://talvoro.invalid/auth/wechat/callback"),
       callback_not_allowed},
      {"callback on a look-alike host", with_callback("https://talvoro.invalid.evil.example/api/auth/wechat/callback"),
       callback_not_allowed},
  };
  for (const Case& c : cases) {
    const auto validated = validated_wechat_authorize_url(c.url, hosts);
    // The error is read only after a refusal, and an accepted address compares as the empty text.
    // The expectation is not fatal, so one wrong case does not hide the ones after it.
    EXPECT_EQ(validated.has_value() ? "" : validated.error(), c.error) << c.label;
  }
}

// Boost.URL 1.81's parameter iterator reads past an empty query that a fragment follows. In a test
// process the heap is full of bytes that end such a read early and unseen; in a fresh one (a death
// test's child is started anew) it runs into unmapped memory.
TEST(WechatAuthUrlTest, AnEmptyQueryBeforeAFragmentIsReadWithinTheAddress) {
  // In this style the child process runs the test binary again instead of continuing from a fork,
  // so it does not inherit the heap the earlier tests have filled.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const WechatAuthHosts hosts{"open.weixin.qq.com", "talvoro.invalid"};
  // A long fragment puts the address in fresh memory at the heap's end, where such a read has no
  // stray byte to stop at.
  const std::vector<std::string> queries{"#", "#" + std::string(1 << 16, 'x')};
  // The second query is a hash and 65536 characters, so the failure message further down prints no
  // more than its first eight.
  for (const std::string& query : queries) {
    // The child leaves with 0 only if the address is refused with the text for missing parameters.
    // An accepted address or another text gives 1, and a crash ends it by a signal, which
    // ExitedWithCode(0) does not match either. The empty pattern puts no condition on what the
    // child prints.
    EXPECT_EXIT(
        {
          const auto validated = validated_wechat_authorize_url(authorize_url(query), hosts);
          std::_Exit(!validated && validated.error() == "微信授权地址缺少必要参数" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "?" << query.substr(0, 8);
  }
}

// Width may run from 320 to 560 and height from 300 to 560, both ends included, and x and y may
// not be negative. This check knows nothing of the main window; whether the rectangle fits there
// is a separate rule, tested through the command below.
TEST(WechatAuthUrlTest, RectangleRules) {
  // Comparisons such as x < 0 are false for NaN, so a check made only of refusals by range would
  // let it through. It needs a case of its own.
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  // Infinity is tried as a width, where the upper limit of 560 must refuse it too.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string label;
    AuthRect rect;
    bool ok;
  };
  const std::vector<Case> cases{
      {"smallest", {0, 0, 320, 300}, true},    {"largest", {0, 0, 560, 560}, true},
      {"x negative zero", {-0.0, 0, 320, 300}, true},
      {"width 319.5", {0, 0, 319.5, 300}, false}, {"width 561", {0, 0, 561, 300}, false},
      {"height 299", {0, 0, 320, 299}, false},   {"height 561", {0, 0, 320, 561}, false},
      {"y negative", {0, -1, 320, 300}, false},  {"NaN", {kNan, 0, 320, 300}, false},
      {"infinite", {0, 0, kInf, 300}, false},
  };
  for (const Case& c : cases) {
    // Negative zero passes because -0.0 < 0 is false, so a page that computes such a coordinate is
    // not turned away.
    const auto checked = check_auth_rect(c.rect);
    EXPECT_EQ(checked.has_value(), c.ok) << c.label;
    // One text serves all refused rectangles, whether the cause is a size, a position or a value
    // that is not finite.
    if (!checked) {
      EXPECT_EQ(checked.error(), "微信授权区域尺寸无效") << c.label;
    }
  }
}

// Each test gets its own host with a fresh main window, so windows opened, removed or made to fail
// in one test do not reach the next.
class WechatAuthCommandsTest : public ::testing::Test {
 protected:
  // The window is checked with EXPECT_TRUE because the fatal ASSERT macros return from the
  // function they stand in, which a constructor does not allow.
  WechatAuthCommandsTest() {
    // A 1180 x 820 content area on a monitor of scale 2, its frame's corner at (100, 50).
    EXPECT_TRUE(host.app()
                    .create_window({.label = "main", .size = {1180, 820}, .position = framework::LogicalPosition{100, 50}})
                    .has_value());
  }

  // The default size of 320 x 400 lies within the limits, so a test that gives only x and y is
  // about the position alone.
  static Json rect(double x, double y, double width = 320, double height = 400) {
    return Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
  }
  // The arguments are taken by value because the address is added to them before the call. The
  // last parameter is the label of the calling window, which the test without a main window has to
  // change.
  framework::PageReplyValue open(const std::string& url, Json args = rect(10, 20), const std::string& from = "main") {
    args["url"] = url;
    return host.call(from, "open_wechat_auth_window", std::move(args));
  }
  // The window is dereferenced without a check, so it must exist when this is called. The snapshot
  // is a value, so a test takes a new one after each command that moves or reloads the window.
  framework::WindowSnapshot sign_in() { return host.app().get_window("wechat-auth")->snapshot(); }

  const std::string url = with_callback(kProductCallback);
  CommandHost host;
};

TEST_F(WechatAuthCommandsTest, OpensAFramelessChildOverTheReservedRectangle) {
  // This is fatal because the next line reads the window, which is not there if opening failed.
  ASSERT_EQ(open(url), framework::PageReplyValue(Json(true)));
  const auto window = sign_in();
  EXPECT_EQ(window.options.url, framework::WindowUrl::external(url));
  EXPECT_EQ(window.title, "微信登录");
  EXPECT_EQ(window.options.parent, "main");
  EXPECT_FALSE(window.decorations);
  EXPECT_FALSE(window.options.shadow);
  EXPECT_FALSE(window.options.resizable);
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  EXPECT_EQ(window.size, (framework::LogicalSize{320, 400}));
  // Content corner (200, 156) px, frame corner (200, 100) px: X = 200 + 0 + 20, Y = 156 + 56 + 40.
  EXPECT_EQ(window.position, (framework::LogicalPosition{110, 126}));

  // Placing takes the same four numbers as opening but no address, and it changes both the size
  // and the position of the window that is already open.
  EXPECT_EQ(host.call("main", "position_wechat_auth_window", rect(30, 40, 400, 500)),
            framework::PageReplyValue(Json(true)));
  EXPECT_EQ(sign_in().size, (framework::LogicalSize{400, 500}));
  // The pixels are divided by the scale of 2: X = 200 + 60 = 260 gives 130, and Y = 156 + 56 + 80
  // = 292 gives 146. The first rectangle worked out the same way, from 220 and 252 to 110 and 126.
  EXPECT_EQ(sign_in().position, (framework::LogicalPosition{130, 146}));

  // A second open while the window exists sends that window to the new address.
  const std::string second = with_callback("https://auth.talvoro.invalid/auth/wechat/callback");
  ASSERT_EQ(open(second), framework::PageReplyValue(Json(true)));
  EXPECT_EQ(sign_in().options.url, framework::WindowUrl::external(second));
  // The two labels are main and wechat-auth, so the second open has reused the window and not
  // added another.
  EXPECT_EQ(host.app().window_labels().size(), 2u);
}

TEST_F(WechatAuthCommandsTest, TheRectangleMustFitTheMainContent) {
  // The content is 1180 wide. At x = 861 the right edge lies at 861 + 320 = 1181, one unit too
  // far, and is still accepted; at 861.5 it lies at 1181.5 and is refused.
  EXPECT_EQ(open(url, rect(861, 0)), framework::PageReplyValue(Json(true)));
  EXPECT_EQ(failure_of(open(url, rect(861.5, 0))), "微信授权区域超出主窗口");
  EXPECT_EQ(failure_of(open(url, rect(0, 0, 319.5))), "微信授权区域尺寸无效");
  EXPECT_EQ(failure_of(open("https://example.invalid/", rect(0, 0, 319.5))), "微信授权地址不在允许范围内")
      << "the address is checked before the rectangle";
}

TEST_F(WechatAuthCommandsTest, PlacingBeforeOpeningAndClosing) {
  // With no sign-in window the answer is false and not an error, even for x = 5000, so the window
  // is looked up before the rectangle is compared with the main content.
  EXPECT_EQ(host.call("main", "position_wechat_auth_window", rect(5000, 0)), framework::PageReplyValue(Json(false)));
  // The size is checked earlier still: a width of 100 fails although there is no window to place.
  // The order is therefore size, window, fit.
  EXPECT_EQ(failure_of(host.call("main", "position_wechat_auth_window", rect(0, 0, 100))), "微信授权区域尺寸无效");
  // Closing when nothing is open is no error and gives the same null as a real close.
  EXPECT_EQ(host.call("main", "close_wechat_auth_window"), framework::PageReplyValue(Json(nullptr)));

  ASSERT_EQ(open(url), framework::PageReplyValue(Json(true)));
  EXPECT_EQ(host.call("main", "close_wechat_auth_window"), framework::PageReplyValue(Json(nullptr)));
  // The test waits for the label to disappear and does not rely on the window being gone when the
  // reply arrives.
  EXPECT_TRUE(eventually([&] { return !host.app().has_window("wechat-auth"); }));
}

TEST_F(WechatAuthCommandsTest, FailuresOfTheWindowStepsNameTheStep) {
  // One failure is prepared for the named step, and the reply must carry that step's own text
  // followed by the given reason.
  host.app().fail_next_operation("show", "window server busy");
  EXPECT_EQ(failure_of(open(url)), "显示微信授权页失败: window server busy");
  EXPECT_FALSE(sign_in().visible) << "the window stays, hidden, for the next open";
  // The window left by the failed show is still there, so this open takes the path that reloads an
  // existing window and meets the failure in navigate.
  host.app().fail_next_operation("navigate", "web view gone");
  EXPECT_EQ(failure_of(open(url)), "刷新微信授权页失败: web view gone");
  host.app().fail_next_operation("set_position", "refused");
  EXPECT_EQ(failure_of(host.call("main", "position_wechat_auth_window", rect(0, 0))), "定位微信授权页失败: refused");

  // The window is removed first so that the next open has to start without one, which is the path
  // on which it is tied to its parent.
  host.app().remove_window("wechat-auth");
  host.app().fail_next_operation("set_parent", "no parent");
  EXPECT_EQ(failure_of(open(url)), "关联微信授权页与主窗口失败: no parent");
  // With main gone the call has to come from another label, and the missing main window is
  // reported although the caller itself is a different window.
  host.app().remove_window("main");
  EXPECT_EQ(failure_of(open(url, rect(10, 20), "capsule")), "主窗口未找到");
}

// The limit ends only the wait for the reply. The job already posted to the main thread is not
// withdrawn, so the window appears once that thread is free again.
TEST_F(WechatAuthCommandsTest, ATimedOutJobStillOpensTheWindowLater) {
  std::promise<void> release;
  // A shared future can be copied, so the job can hold it by value and does not depend on this
  // function's variables.
  auto released = release.get_future().share();
  // This job keeps the main thread busy until the promise is set, so the job that opens the window
  // cannot start within its limit.
  ASSERT_TRUE(host.app().run_on_main_thread([released] { released.wait(); }).has_value());
  Json args = rect(10, 20);
  args["url"] = url;
  // The command's coroutine is started directly, not through the dispatcher, because only this
  // form takes the limit and the timers. Here the limit is 50 milliseconds, and the future lets
  // the test thread wait for the reply.
  auto reply = boost::asio::co_spawn(
      host.executors().tasks,
      app::commands::open_wechat_auth_window_within(host.command_call("main", "open_wechat_auth_window", args),
                                                    std::chrono::milliseconds(50), common::steady_timers()),
      boost::asio::use_future);
  EXPECT_EQ(failure_of(reply.get()), "打开微信授权页超时");
  // The main thread is released only after the timeout has been seen; earlier, the opening could
  // finish in time and the test would prove nothing.
  release.set_value();
  // The label is tested first because sign_in() may not be called before the window exists.
  EXPECT_TRUE(eventually([&] { return host.app().has_window("wechat-auth") && sign_in().visible; }));
}

TEST_F(WechatAuthCommandsTest, TheSignInWindowsPageReachesNoCommand) {
  ASSERT_EQ(open(url), framework::PageReplyValue(Json(true)));
  // Whatever the page claims to be, a page of the window showing a remote address is remote.
  TestPage page(host.app(), "wechat-auth", framework::PageOrigin{});
  // An application command and a plugin command are both tried, and each is refused with its own
  // name in the text, so the rule about the page's origin covers both kinds.
  EXPECT_EQ(failure_of(page.invoke("is_dev_mode")),
            "is_dev_mode is not available to a page outside the application bundle");
  EXPECT_EQ(failure_of(page.invoke("plugin:event|listen", {{"event", "auth-deep-link"}})),
            "plugin:event|listen is not available to a page outside the application bundle");
}

// This is a second barrier, by label instead of by the page's origin. The host here has no sign-in
// window at all, and the calls are refused nevertheless.
TEST(WechatAuthDispatcherTest, CallsFromTheSignInLabelAreRefusedOutright) {
  CommandHost host;
  for (const std::string name : {"is_dev_mode", "get_app_status", "no_such_command"}) {
    // The unknown command gets the same text as the two real ones, so the label is checked before
    // the name is looked up and the reply does not tell which commands exist.
    EXPECT_EQ(failure_of(host.call("wechat-auth", name)),
              "command " + name + " is not available to the sign-in window")
        << name;
  }
}

}  // namespace
}  // namespace talvoro::testing
