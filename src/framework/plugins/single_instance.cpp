#include "framework/plugins/single_instance.hpp"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/log.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::framework {
namespace {

using common::json::Json;
constexpr std::chrono::milliseconds kHandOverTimeout{5000};

// A running instance answered: hand over and report that this launch is done.
std::expected<void, std::string> hand_over(UnixStream& stream, const std::vector<std::string>& arguments,
                                           const std::string& working_dir) {
  const auto peer = stream.peer_uid();
  if (!peer) {
    return std::unexpected(peer.error());
  }
  if (*peer != ::geteuid()) {
    return std::unexpected(fmt::format("the instance socket is served by uid {}", *peer));
  }
  if (auto sent = stream.write_line(common::json::dump(Json{{"args", arguments}, {"cwd", working_dir}})); !sent) {
    return sent;
  }
  const auto ack = stream.read_line(kHandOverTimeout);
  if (!ack) {
    return std::unexpected(ack.error());
  }
  if (!*ack) {
    return std::unexpected(std::string("the running instance closed the connection"));
  }
  return {};
}

}  // namespace

std::filesystem::path SingleInstance::default_socket_path(std::string_view identifier,
                                                          const std::optional<std::string>& runtime_dir) {
  std::error_code error;
  if (runtime_dir && std::filesystem::path(*runtime_dir).is_absolute() &&
      std::filesystem::is_directory(*runtime_dir, error)) {
    return std::filesystem::path(*runtime_dir) / identifier / "single-instance.sock";
  }
  return std::filesystem::temp_directory_path() / fmt::format("{}-{}", identifier, ::geteuid()) /
         "single-instance.sock";
}

SingleInstance::SingleInstance(Options options) : options_(std::move(options)) {}

SingleInstance::~SingleInstance() { stop(); }

std::expected<std::optional<int>, std::string> SingleInstance::start(const AppHandle& app) {
  if (auto folder = ensure_private_folder(options_.socket_path.parent_path()); !folder) {
    return std::unexpected(folder.error());
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto running = UnixStream::connect(options_.socket_path)) {
      if (auto done = hand_over(*running, options_.arguments, options_.working_dir); !done) {
        return std::unexpected(fmt::format("hand-over to the running instance failed: {}", done.error()));
      }
      return std::optional<int>(0);
    }
    auto listener = UnixListener::bind(options_.socket_path);
    if (listener) {
      listener_ = std::move(*listener);
      listener_thread_ = std::thread([this, app] { serve(app); });
      return std::nullopt;
    }
    // Another launch may have bound the socket between our attempt to connect and to bind.
    if (attempt == 1) {
      return std::unexpected(listener.error());
    }
  }
  return std::nullopt;
}

void SingleInstance::serve(AppHandle app) {
  while (true) {
    auto accepted = listener_.accept();
    if (!accepted || !*accepted) {
      return;
    }
    UnixStream stream = std::move(**accepted);
    const auto peer = stream.peer_uid();
    if (!peer || *peer != ::geteuid()) {
      common::log::write("[single-instance] ⚠ 拒绝来自其他用户的连接");
      continue;
    }
    const auto line = stream.read_line(kHandOverTimeout);
    if (!line || !*line) {
      continue;
    }
    const auto message = common::json::parse_strict(**line);
    if (!message || !message->is_object() || !(*message)["args"].is_array()) {
      continue;
    }
    std::vector<std::string> args;
    for (const auto& arg : (*message)["args"]) {
      if (arg.is_string()) {
        args.push_back(arg.get<std::string>());
      }
    }
    const std::string cwd = (*message)["cwd"].is_string() ? (*message)["cwd"].get<std::string>() : std::string();
    (void)stream.write_line("ok");
    if (options_.callback) {
      options_.callback(app, args, cwd);
    }
  }
}

void SingleInstance::stop() {
  listener_.stop();
  if (listener_thread_.joinable()) {
    listener_thread_.join();
  }
  listener_ = UnixListener();
}

}  // namespace talvoro::framework
