#pragma once

// The `/config` poll: a task on the asynchronous runtime that fetches the remote configuration at
// once and then after every pause for the life of the process, applies a changed rollout flag and
// keeps the last value in the settings cache, from which the next start seeds the flag.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async_runtime/spawn.hpp"
#include "core/config_client/rollout_config.hpp"
#include "core/http_client/http_client.hpp"
#include "core/settings_store/settings_store.hpp"

namespace talvoro::core {

inline constexpr std::string_view kRolloutCacheKey = "rollout_short_press_model_first_cached";

// How the poll waits between fetches; tests hand in one that returns at once.
using ConfigSleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

// Waits on a timer of the awaiting coroutine's executor.
ConfigSleep timer_sleep();

// The pause after a fetch, by the number of failures in a row: 60 s after a success, then 1, 2, 4, 8,
// 16 and 32 s after one to six failures, 60 s from the seventh on.
std::chrono::seconds config_poll_delay(std::uint32_t consecutive_failures);

struct ConfigPollRuntime {
  boost::asio::any_io_executor executor;       // where the poll task and its HTTP client run
  boost::asio::any_io_executor blocking_pool;  // where the cache write runs
  ConfigSleep sleep = timer_sleep();
  http::ProxySettings proxy = http::ProxySettings::from_environment();  // the system proxy settings
};

// A client with a 4 s deadline per request that honours `proxy`; "http client 构建失败: {}" on failure.
std::expected<http::HttpClient, std::string> build_config_http_client(boost::asio::any_io_executor executor,
                                                                      const http::ProxySettings& proxy);

// GET "{base without trailing "/"}/config" without token headers; the flag, or a logged error text.
boost::asio::awaitable<std::expected<bool, std::string>> fetch_runtime_config(http::HttpClient client,
                                                                              std::string base);

// Start-up: seeds the flag from the settings cache row and answers the seed (none without a cached
// value, on a read error, or without a database).
std::optional<bool> seed_rollout_flag_from_cache(SettingsStore* settings, RolloutConfig& rollout_config);

// The poll itself; `settings` is null without a database. It returns only when its client cannot be
// built (or when `sleep` throws).
boost::asio::awaitable<void> run_config_refresh_loop(ConfigPollRuntime runtime, std::string base,
                                                     std::shared_ptr<RolloutConfig> rollout_config,
                                                     std::shared_ptr<SettingsStore> settings, std::optional<bool> seed);

// Spawns `run_config_refresh_loop` on `runtime.executor` (one thread or a strand). The poll has no end
// of its own: the shutdown aborts it through the handle.
common::JoinHandle<void> spawn_config_refresh_loop(ConfigPollRuntime runtime, std::string base,
                               std::shared_ptr<RolloutConfig> rollout_config, std::shared_ptr<SettingsStore> settings,
                               std::optional<bool> seed);

}  // namespace talvoro::core
