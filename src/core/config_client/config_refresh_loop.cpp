/*
 * Polls the /config endpoint for one rollout flag and keeps the shared flag and its cached copy in
 * the settings store up to date. seed_rollout_flag_from_cache is meant to run first: it sets the
 * flag from the cache and returns the seed that the loop needs as its starting point. The loop
 * then repeats fetch, take and sleep, with ConfigPoll holding what was last applied, last stored
 * and how many fetches failed in a row. A failed fetch leaves the flag alone and only changes the
 * next delay.
 */
#include "core/config_client/config_refresh_loop.hpp"

#include <exception>
#include <limits>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/log.hpp"
#include "core/async_runtime/run_blocking.hpp"
#include "core/config_client/config_response.hpp"
#include "core/proxy_route/proxy_route.hpp"

namespace talvoro::core {
namespace asio = boost::asio;
namespace log = common::log;

namespace {

constexpr std::chrono::seconds kSteadyDelay{60};
constexpr std::chrono::seconds kRequestTimeout{4};

std::string_view flag_word(bool value) { return value ? "true" : "false"; }

// The poll's own state between fetches.
class ConfigPoll {
 public:
  // The seed counts as both applied and stored, because it came from the store and was already
  // written to the flag. A first fetch with the same value therefore writes nothing; without a
  // seed, both writes happen.
  ConfigPoll(ConfigPollRuntime& runtime, std::shared_ptr<RolloutConfig> rollout_config,
             std::shared_ptr<SettingsStore> settings, std::optional<bool> seed)
      : runtime_(runtime),
        rollout_config_(std::move(rollout_config)),
        settings_(std::move(settings)),
        last_applied_(seed),
        last_stored_(seed) {}

  // Stops at the maximum, since wrapping round to 0 would start the short retry delays again.
  void count_failure() {
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) {
      ++failures_;
    }
  }

  std::uint32_t failures() const { return failures_; }

  // The flag is set before the store is awaited, so a slow write does not hold it back. The
  // failure count is reset even if that write fails, as it counts fetches only.
  asio::awaitable<void> take(bool value) {
    failures_ = 0;
    apply(value);
    if (last_stored_ != value) {
      co_await store(value);
    }
  }

 private:
  // The first fetch is logged even when nothing changes, later ones only on a change. With seed
  // true, fetching true, false, false logs "fetched", then the change, then nothing, and writes
  // the flag once.
  void apply(bool value) {
    if (last_applied_ != value) {
      write_rollout_flag(*rollout_config_, value);
      last_applied_ = value;
      if (first_fetch_logged_) {
        log::write("[bootstrap] /config 变更: rollout_short_press_model_first={}", value);
        return;
      }
    } else if (first_fetch_logged_) {
      return;
    }
    first_fetch_logged_ = true;
    log::write("[bootstrap] /config fetched: rollout_short_press_model_first={}", value);
  }

  // A failed write leaves the stored value as it was, so the next successful fetch writes again.
  asio::awaitable<void> store(bool value) {
    // Without a store the value is marked as stored, so take() does not come back here until it
    // changes.
    if (!settings_) {
      last_stored_ = value;
      co_return;
    }
    std::string failure;
    try {
      // The job holds its own reference to the store and a copy of the value, so it depends on
      // nothing in this coroutine while it runs on the pool.
      auto write = [settings = settings_, value] {
        return settings->upsert_setting_blocking(kRolloutCacheKey, flag_word(value));
      };
      const auto written = co_await async_runtime::run_blocking(runtime_.blocking_pool, std::move(write));
      if (written) {
        last_stored_ = value;
      } else {
        log::write("[bootstrap] /config 缓存写入失败（下轮成功再补写）: {}", written.error());
      }
      co_return;
    } catch (const std::exception& error) {
      // Caught here so that a failed job costs one cache write and does not end the refresh loop.
      failure = error.what();
    }
    log::write("[bootstrap] /config 缓存写入任务失败（下轮成功再补写）: {}", failure);
  }

  ConfigPollRuntime& runtime_;
  std::shared_ptr<RolloutConfig> rollout_config_;
  std::shared_ptr<SettingsStore> settings_;
  std::uint32_t failures_ = 0;
  std::optional<bool> last_applied_;
  std::optional<bool> last_stored_;
  bool first_fetch_logged_ = false;
};

}  // namespace

ConfigSleep timer_sleep() {
  // The timer lives in the coroutine's frame for the whole wait and runs on the executor of
  // whoever awaits it.
  return [](std::chrono::seconds delay) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
  };
}

// Failures 1 to 6 wait 1, 2, 4, 8, 16 and 32 s; from the seventh on, and after a success, it is 60
// s. The upper bound also keeps the shift at 5 or less.
std::chrono::seconds config_poll_delay(std::uint32_t consecutive_failures) {
  if (consecutive_failures == 0 || consecutive_failures > 6) {
    return kSteadyDelay;
  }
  return std::chrono::seconds{std::int64_t{1} << (consecutive_failures - 1)};
}

std::expected<http::HttpClient, std::string> build_config_http_client(asio::any_io_executor executor,
                                                                      const http::ProxySettings& proxy) {
  http::HttpClientOptions options;
  options.default_timeout = kRequestTimeout;
  options.proxy = proxy;
  auto client = http::HttpClient::create(std::move(executor), std::move(options));
  if (!client) {
    return std::unexpected(fmt::format("http client 构建失败: {}", client.error()));
  }
  return client;
}

// Client and base are taken by value, so the coroutine's frame owns them across the suspension.
asio::awaitable<std::expected<bool, std::string>> fetch_runtime_config(http::HttpClient client, std::string base) {
  auto sent = co_await client.send(http::HttpRequest::get(fmt::format("{}/config", without_trailing_slashes(base))));

  // A failure after the answer's head arrived has a status: it happened while reading the body.
  const std::optional<unsigned> status = sent ? std::optional<unsigned>(sent->status) : sent.error().status;
  if (!status) {
    const auto& error = sent.error();
    log::write("[config_client] GET /config 失败: timeout={}, connect={} → 沿用当前值，稍后重试", error.is_timeout(),
               error.is_connect());
    co_return std::unexpected(fmt::format("send: timeout={} connect={}", error.is_timeout(), error.is_connect()));
  }
  // Tested before the body failure, so a 500 whose body broke off is reported as "status 500".
  // Only a 2xx answer can reach the body error below.
  if (*status < 200 || *status > 299) {
    log::write("[config_client] GET /config 非 2xx (status={}) → 沿用当前值，稍后重试", *status);
    co_return std::unexpected(fmt::format("status {}", *status));
  }
  if (!sent) {
    log::write("[config_client] 读响应体失败 → 沿用当前值，稍后重试: {}", sent.error().message);
    co_return std::unexpected(fmt::format("body: {}", sent.error().message));
  }
  co_return parse_config_response(sent->body);
}

std::optional<bool> seed_rollout_flag_from_cache(SettingsStore* settings, RolloutConfig& rollout_config) {
  if (settings == nullptr) {
    return std::nullopt;
  }
  const auto stored = settings->get_setting_blocking(kRolloutCacheKey);
  if (!stored) {
    log::write("[bootstrap] /config 缓存读取失败（忽略，待网络刷新）: {}", stored.error());
    return std::nullopt;
  }
  // The outer level of the result is the read itself, the inner one whether the key exists. A
  // missing key is not logged, and the flag keeps its value.
  if (!*stored) {
    return std::nullopt;
  }
  // Must match the words flag_word writes; any stored text other than "true" counts as false.
  const bool seed = **stored == "true";
  write_rollout_flag(rollout_config, seed);
  log::write("[bootstrap] /config 缓存种子: rollout_short_press_model_first={}（上次会话值，待网络刷新确认）", seed);
  return seed;
}

asio::awaitable<void> run_config_refresh_loop(ConfigPollRuntime runtime, std::string base,
                                              std::shared_ptr<RolloutConfig> rollout_config,
                                              std::shared_ptr<SettingsStore> settings, std::optional<bool> seed) {
  auto client = build_config_http_client(runtime.executor, runtime.proxy);
  // Without a client no fetch is possible, so the task ends and a seeded flag stays as it is.
  if (!client) {
    log::write("[config_client] {} → /config 刷新循环退出，沿用当前值", client.error());
    co_return;
  }
  // The poll keeps a reference to runtime, which is a by-value parameter in this frame and so
  // outlives it.
  ConfigPoll poll(runtime, std::move(rollout_config), std::move(settings), seed);
  for (;;) {
    const auto fetched = co_await fetch_runtime_config(*client, base);
    if (fetched) {
      co_await poll.take(*fetched);
    } else {
      poll.count_failure();
    }
    // The pause starts after the fetch and any cache write are done, so rounds never overlap. The
    // loop has no exit of its own.
    co_await runtime.sleep(config_poll_delay(poll.failures()));
  }
}

common::JoinHandle<void> spawn_config_refresh_loop(ConfigPollRuntime runtime, std::string base,
                                                   std::shared_ptr<RolloutConfig> rollout_config,
                                                   std::shared_ptr<SettingsStore> settings, std::optional<bool> seed) {
  // Copied first because the call below moves runtime, and the order in which its arguments are
  // evaluated is not fixed.
  auto executor = runtime.executor;
  return common::spawn_task(executor, run_config_refresh_loop(std::move(runtime), std::move(base),
                                                              std::move(rollout_config), std::move(settings), seed));
}

}  // namespace talvoro::core
