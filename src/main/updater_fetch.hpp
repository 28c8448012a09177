#pragma once

// The updater's downloads through the program's HTTP client: a blocking GET, for the updater's jobs
// on the blocking pool, that waits for the request on the network thread, and stops waiting when the
// runtime's shutdown begins (the pool's join would otherwise wait for the request's own deadline). Only a
// 2xx answer gives a body; everything else is an error text naming the status or the failure.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "common/async_runtime/async_runtime.hpp"
#include "common/private_files.hpp"
#include "core/http_client/http_client.hpp"
#include "framework/updater/updater_plugin.hpp"

namespace talvoro::main {

inline constexpr std::chrono::seconds kUpdaterRequestTimeout{120};
inline constexpr std::string_view kUpdaterStoppedText = "the request was stopped: the application is shutting down";

// Fails when the client cannot be set up. A request still waited for when `stopping` is requested fails
// at once with `kUpdaterStoppedText`.
std::expected<framework::Updater::Fetch, std::string> make_updater_fetch(
    boost::asio::any_io_executor network, std::stop_token stopping, core::http::HttpClientOptions options = {},
    std::chrono::milliseconds timeout = kUpdaterRequestTimeout);

// The updater as the application registers it: downloads through `make_updater_fetch`, jobs on the
// blocking pool, installs into `install_dir` (none: installing is refused).
std::shared_ptr<framework::Updater> make_updater(common::AsyncRuntime& runtime,
                                                 std::optional<common::PrivateFolder> install_dir,
                                                 core::http::HttpClientOptions client_options = {});

// Where updates are put: the update folder in the program's own folder of the user's data folder
// (common::app_update_folder); none without a data folder.
std::optional<common::PrivateFolder> default_update_install_dir(
    const std::optional<std::filesystem::path>& user_data_dir);

}  // namespace talvoro::main
