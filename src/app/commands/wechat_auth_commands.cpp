/*
 * Shows a WeChat login page in a window of its own, laid over a rectangle of the main window that
 * the page supplies. The open and position commands check their input first, then pass a job to
 * the main thread through run_window_job and wait for it up to a limit. The *_on_current_thread
 * functions do the window work and must run inside such a job. Opening ends by calling the
 * positioning function, so both commands place the window by the same rules. No window is
 * remembered here: it is looked up by kWechatAuthLabel each time.
 */
#include "app/commands/wechat_auth_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/commands/main_thread_job.hpp"
#include "common/saturating.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;

// Call it only with a result that holds an error, since error() is read unconditionally. The step
// text must carry one {} for that error, and being a runtime format it is not checked by the
// compiler.
template <typename T>
std::unexpected<std::string> failed(std::string_view step, const std::expected<T, std::string>& result) {
  return std::unexpected(fmt::format(fmt::runtime(step), result.error()));
}

// Reads the four numbers as they come; the commands pass them through check_auth_rect before using
// them.
AuthRect rect_of(const CommandCall& call) {
  return AuthRect{call.f64("x"), call.f64("y"), call.f64("width"), call.f64("height")};
}

// Keeps the scale read during the fit check, so that the position is computed with the same
// factor.
struct MainWindow {
  framework::Window window;
  double scale = 1;
};

// "main", its scale and whether the rectangle fits its content, with one point of tolerance.
std::expected<MainWindow, std::string> main_window_fitting(const framework::AppHandle& app, const AuthRect& rect) {
  const auto main = app.get_window("main");
  if (!main) {
    return std::unexpected(std::string("主窗口未找到"));
  }
  const auto scale = main->scale_factor();
  if (!scale) {
    return failed("读取窗口缩放失败: {}", scale);
  }
  const auto size = main->inner_size();
  if (!size) {
    return failed("读取主窗口尺寸失败: {}", size);
  }
  // The physical size is divided by the scale to match the rectangle's units. With a width of 1600
  // at scale 2 the limit is 800 + 1 = 801: x 500 and width 301 pass, width 302 is refused. The
  // comparison is negated rather than written with >, so a NaN, for which <= is false, is refused
  // too.
  if (!(rect.x + rect.width <= size->width / *scale + 1) || !(rect.y + rect.height <= size->height / *scale + 1)) {
    return std::unexpected(std::string("微信授权区域超出主窗口"));
  }
  return MainWindow{*main, *scale};
}

// The reply of a command whose main-thread job answered, or the texts of its wait.
struct WaitTexts {
  // A format text with one {} for the hand-over error; the other two are replied word for word.
  std::string_view not_handed_over;
  std::string_view timed_out;
  std::string_view ended;
};

// Maps the outcomes of the wait to one reply: the job's own boolean or error, or one of the three
// texts.
boost::asio::awaitable<framework::PageReplyValue> run_window_job(const framework::AppHandle& app,
                                                                 std::function<std::expected<bool, std::string>()> job,
                                                                 std::chrono::milliseconds limit,
                                                                 common::Timers& timers, WaitTexts texts) {
  auto answer = co_await run_main_thread_job<std::expected<bool, std::string>>(app, std::move(job), limit, timers);
  // Index 0 is the job's own result, which may itself be an error, so a job that ran and failed is
  // reported with its own text and not as a failed wait.
  if (auto* done = std::get_if<0>(&answer)) {
    if (!*done) {
      co_return std::unexpected(std::move(done->error()));
    }
    co_return Json(**done);
  }
  if (auto* refused = std::get_if<JobNotHandedOver>(&answer)) {
    co_return std::unexpected(fmt::format(fmt::runtime(texts.not_handed_over), refused->error));
  }
  if (std::holds_alternative<JobTimedOut>(answer)) {
    co_return std::unexpected(std::string(texts.timed_out));
  }
  co_return std::unexpected(std::string(texts.ended));
}

}  // namespace

// Returns false, not an error, when no login window is open, so a page may keep sending its layout
// after the window has closed. That check comes before the main window is examined.
std::expected<bool, std::string> position_wechat_auth_window_on_current_thread(const framework::AppHandle& app,
                                                                               const AuthRect& rect) {
  const auto window = app.get_window(kWechatAuthLabel);
  if (!window) {
    return false;
  }
  const auto main = main_window_fitting(app, rect);
  if (!main) {
    return std::unexpected(main.error());
  }
  const auto inner = main->window.inner_position();
  if (!inner) {
    return failed("读取主窗口位置失败: {}", inner);
  }
  const auto outer = main->window.outer_position();
  if (!outer) {
    return failed("读取主窗口外框位置失败: {}", outer);
  }
  // The size is given in the rectangle's own units, while the position below is multiplied by the
  // scale and set in physical pixels.
  if (auto sized = window->set_size({rect.width, rect.height}); !sized) {
    return failed("设置微信授权页尺寸失败: {}", sized);
  }
  // The frame's inset is added to the content's corner once more, as the window system places children.
  const double x = double(inner->x) + std::max(inner->x - outer->x, 0) + common::round_to_i32(rect.x * main->scale);
  // For example, inner y 128, outer y 100, rect.y 40 and scale 1.5 give 128 + 28 + 60 = 216. The
  // max turns a negative inset into 0, and the sum is made in double so that adding the parts
  // cannot overflow an int.
  const double y = double(inner->y) + std::max(inner->y - outer->y, 0) + common::round_to_i32(rect.y * main->scale);
  if (auto placed = window->set_physical_position({common::round_to_i32(x), common::round_to_i32(y)}); !placed) {
    return failed("定位微信授权页失败: {}", placed);
  }
  return true;
}

// The fit is checked before anything is opened or navigated, so a rectangle that does not fit
// leaves an existing login window as it was.
std::expected<bool, std::string> open_wechat_auth_window_on_current_thread(const framework::AppHandle& app,
                                                                           const std::string& address,
                                                                           const AuthRect& rect) {
  const auto main = main_window_fitting(app, rect);
  if (!main) {
    return std::unexpected(main.error());
  }
  // An open login window is reused and sent to the new address, so a second request does not
  // create another window under the same label.
  auto window = app.get_window(kWechatAuthLabel);
  if (window) {
    if (auto loaded = window->navigate(framework::WindowUrl::external(address)); !loaded) {
      return failed("刷新微信授权页失败: {}", loaded);
    }
  } else {
    // Created hidden, then placed, then shown, so the window does not appear at a default position
    // first.
    framework::WindowOptions options{.label = std::string(kWechatAuthLabel),
                                     .url = framework::WindowUrl::external(address),
                                     .title = "微信登录",
                                     .size = {rect.width, rect.height},
                                     .visible = false,
                                     .resizable = false,
                                     .decorations = false,
                                     .shadow = false};
    // The parent is written into the options, so this has to happen before create_window consumes
    // them.
    if (auto parented = framework::set_parent(options, main->window); !parented) {
      return failed("关联微信授权页与主窗口失败: {}", parented);
    }
    auto created = app.create_window(std::move(options));
    if (!created) {
      return failed("创建微信授权页失败: {}", created);
    }
    window = std::move(*created);
  }
  if (auto placed = position_wechat_auth_window_on_current_thread(app, rect); !placed) {
    return placed;
  }
  // A failed show is an error, but a failed focus after it is ignored because the page is already
  // visible.
  if (auto shown = window->show(); !shown) {
    return failed("显示微信授权页失败: {}", shown);
  }
  (void)window->set_focus();
  return true;
}

// Closing when no login window exists succeeds with null, so the command can be repeated.
framework::PageReplyValue close_wechat_auth_window(CommandCall& call) {
  const auto window = call.app().get_window(kWechatAuthLabel);
  if (!window) {
    return Json(nullptr);
  }
  if (auto closing = window->close(); !closing) {
    return failed("关闭微信授权页失败: {}", closing);
  }
  return Json(nullptr);
}

// The limit and timers are parameters, so a caller can choose its own wait. The address and the
// rectangle are checked first, and bad input never reaches the main thread.
boost::asio::awaitable<framework::PageReplyValue> open_wechat_auth_window_within(CommandCall call,
                                                                                std::chrono::milliseconds limit,
                                                                                common::Timers& timers) {
  auto address = validated_wechat_authorize_url(call.text("url"), configured_wechat_auth_hosts());
  if (!address) {
    co_return std::unexpected(std::move(address.error()));
  }
  const AuthRect rect = rect_of(call);
  if (auto valid = check_auth_rect(rect); !valid) {
    co_return std::unexpected(std::move(valid.error()));
  }
  // The job holds its own copies of the app handle, address and rectangle, so it does not depend
  // on this coroutine's frame.
  std::function<std::expected<bool, std::string>()> job = [app = call.app(), address = std::move(*address), rect] {
    return open_wechat_auth_window_on_current_thread(app, address, rect);
  };
  co_return co_await run_window_job(
      call.app(), std::move(job), limit, timers,
      {"调度微信授权页创建失败: {}", "打开微信授权页超时", "微信授权页创建结果通道提前关闭"});
}

// Replies true once the window has been placed and false when there is none to place.
boost::asio::awaitable<framework::PageReplyValue> position_wechat_auth_window_within(
    CommandCall call, std::chrono::milliseconds limit, common::Timers& timers) {
  const AuthRect rect = rect_of(call);
  if (auto valid = check_auth_rect(rect); !valid) {
    co_return std::unexpected(std::move(valid.error()));
  }
  std::function<std::expected<bool, std::string>()> job = [app = call.app(), rect] {
    return position_wechat_auth_window_on_current_thread(app, rect);
  };
  co_return co_await run_window_job(
      call.app(), std::move(job), limit, timers,
      {"调度微信授权页定位失败: {}", "定位微信授权页超时", "微信授权页定位结果通道提前关闭"});
}

// Fixes the wait to kWechatAuthJobLimit on the steady timers; the work itself is in the function
// with the explicit limit.
boost::asio::awaitable<framework::PageReplyValue> open_wechat_auth_window(CommandCall call) {
  co_return co_await open_wechat_auth_window_within(std::move(call), kWechatAuthJobLimit, common::steady_timers());
}

boost::asio::awaitable<framework::PageReplyValue> position_wechat_auth_window(CommandCall call) {
  co_return co_await position_wechat_auth_window_within(std::move(call), kWechatAuthJobLimit,
                                                        common::steady_timers());
}

}  // namespace talvoro::app::commands
