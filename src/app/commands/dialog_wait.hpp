#pragma once

// Asking the dialog plugin and awaiting the user's answer without holding a thread: the dialog's answer
// resumes the awaiting command on its own executor, so any number of open dialogs leave the blocking
// pool free. The plugin is held only while asking, so that an application torn down meanwhile does not
// stay alive for a dialog; at shutdown the plugin answers every open dialog as cancelled.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "framework/plugins/dialogs.hpp"

namespace talvoro::app::commands {

// Fails when the plugin is gone.
boost::asio::awaitable<std::expected<framework::DialogAnswer, std::string>> ask_dialog(
    std::weak_ptr<framework::Dialogs> plugin, framework::DialogRequest request);

}  // namespace talvoro::app::commands
