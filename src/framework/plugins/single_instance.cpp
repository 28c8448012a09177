#include "framework/plugins/single_instance.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/deadline.hpp"
#include "common/json.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "framework/app_handle.hpp"
#include "framework/file_lock.hpp"

namespace talvoro::framework {
namespace {

using common::json::Json;
using Clock = UnixStream::Clock;
using common::time_left_until;

// A running instance is there: hand over and report that this launch is done; or why the connect to it
// failed, or why the line was not sent.
std::expected<void, std::string> hand_over(std::expected<UnixStream, std::string>& instance,
                                           const std::vector<std::string>& arguments, const std::string& working_dir,
                                           std::size_t line_limit, Clock::time_point until,
                                           const StopWaiting& stop_waiting) {
  if (!instance) {
    return std::unexpected(instance.error());
  }
  const std::string line = common::json::dump(Json{{"args", arguments}, {"cwd", working_dir}});
  // The instance would drop it unread: said here, with the limit, rather than as the broken pipe that
  // its close leaves the write.
  if (line.size() > line_limit) {
    return std::unexpected(fmt::format(
        "the arguments are longer than a hand-over may carry ({} bytes with the working folder, at most {})",
        line.size(), line_limit));
  }
  UnixStream& stream = *instance;
  if (auto sent = stream.write_line(line, until, stop_waiting); !sent) {
    return sent;
  }
  const auto ack = stream.read_line(LineDeadline{.whole = time_left_until(until), .stop_waiting = stop_waiting});
  if (!ack) {
    return std::unexpected(ack.error().text);
  }
  if (!*ack) {
    return std::unexpected(std::string("the running instance closed the connection"));
  }
  return {};
}

// The connection to an instance socket, when this user's own process serves it: a launch hands nothing
// to another user's.
std::expected<UnixStream, std::string> own_instance(UnixStream stream) {
  const auto peer = stream.peer_uid();
  if (!peer) {
    return std::unexpected(peer.error());
  }
  if (*peer != ::geteuid()) {
    return std::unexpected(fmt::format("the instance socket is served by uid {}", *peer));
  }
  return stream;
}

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// A launch's line: {"args": [texts], "cwd": text}. The reason for a refusal names the fault and never
// quotes the line.
std::expected<HandOver, std::string> read_hand_over(std::string_view line) {
  static constexpr std::array<std::string_view, 2> kFields{"args", "cwd"};
  const auto message = common::json::parse_record(line, kFields);
  if (!message) {
    return std::unexpected(message.error());
  }
  if (!message->is_object()) {
    return std::unexpected(std::string("not a JSON object"));
  }
  const auto args = message->find("args");
  if (args == message->end() || !args->is_array() ||
      !std::ranges::all_of(*args, [](const Json& arg) { return arg.is_string(); })) {
    return std::unexpected(std::string("`args` is missing or not a list of texts"));
  }
  const auto cwd = message->find("cwd");
  if (cwd == message->end() || !cwd->is_string()) {
    return std::unexpected(std::string("`cwd` is missing or not a text"));
  }
  return HandOver{args->get<std::vector<std::string>>(), cwd->get<std::string>()};
}

std::filesystem::path lock_path_of(const std::filesystem::path& socket_path) {
  std::filesystem::path lock = socket_path;
  lock += ".lock";
  return lock;
}

}  // namespace

std::optional<std::filesystem::path> SingleInstance::default_socket_path(
    std::string_view identifier, const std::optional<std::string>& runtime_dir,
    const std::optional<std::filesystem::path>& data_dir) {
  constexpr std::string_view kSocketName = "single-instance.sock";
  std::error_code error;
  if (runtime_dir && std::filesystem::path(*runtime_dir).is_absolute() &&
      std::filesystem::is_directory(*runtime_dir, error)) {
    return std::filesystem::path(*runtime_dir) / identifier / kSocketName;
  }
  if (data_dir && data_dir->is_absolute()) {
    return *data_dir / identifier / kSocketName;
  }
  return std::nullopt;
}

SingleInstance::SingleInstance(Options options) : options_(std::move(options)) {}

SingleInstance::~SingleInstance() { stop(); }

std::expected<std::optional<int>, std::string> SingleInstance::start(const AppHandle& app) {
  // One bound for all of it, from here: whichever step a stopped or stalled instance leaves waiting (the
  // lock, a connect, the line, the answer), the launch ends by then.
  const Clock::time_point until = Clock::now() + options_.line_deadline;
  auto running = connect_or_listen(app, until);
  // A stop asked meanwhile (a stopped instance held the launch) ended the waits: the run ends before its
  // next step, whatever this launch found.
  if (app.exit_asked()) {
    return std::nullopt;
  }
  if (!running) {
    // The guard only spares a second copy, and a launch without it opens no socket, so it exposes
    // nothing: whatever kept the guard from being set up, this launch still runs.
    common::log::write("[single-instance] ⚠ the instance socket could not be set up: {}; this launch runs "
                       "without the one-instance guard",
                       running.error());
    return std::nullopt;
  }
  if (!*running) {
    return std::nullopt;
  }
  if (auto done = hand_over(**running, options_.arguments, options_.working_dir, options_.line_limit, until,
                            [&app] { return app.exit_asked(); });
      !done) {
    if (app.exit_asked()) {
      return std::nullopt;
    }
    return std::unexpected(fmt::format("hand-over to the running instance failed: {}", done.error()));
  }
  return std::optional<int>(0);
}

std::expected<std::optional<SingleInstance::Connection>, std::string> SingleInstance::connect_or_listen(
    const AppHandle& app, Clock::time_point until) {
  const std::filesystem::path folder_path = options_.socket_path.parent_path();
  // The data folder may not exist yet on a first start; its own folders get the umask's modes, as the
  // data folder's do, and only the socket's folder must be private.
  if (std::error_code error; !std::filesystem::create_directories(folder_path.parent_path(), error) && error) {
    return std::unexpected(fmt::format("create {}: {}", folder_path.parent_path().string(), error.message()));
  }
  if (auto folder = ensure_private_folder(folder_path); !folder) {
    return std::unexpected(folder.error());
  }
  // Connecting and binding are one step under the lock, so two launches at the same moment decide one
  // after the other: the second finds the first one's socket answering. Connecting needs no lock: while
  // another process keeps it (a launch stalled in its start), or where it cannot be taken at all, an
  // instance that answers still gets the hand-over. The wait for the lock and every connect end by
  // `until`, or once the application is asked to exit, and a launch that got neither the lock nor an
  // answer runs unguarded with the lock's cause.
  using Found = std::expected<std::optional<Connection>, std::string>;
  std::optional<Found> found;  // set once an instance is there: this user's own, or another user's
  const StopWaiting exit_asked = [&app] { return app.exit_asked(); };
  const auto instance_answers = [this, until, &found, &exit_asked] {
    // Each outcome is built in place: a nested temporary moved in would carry the stream's descriptor
    // through a move of every alternative, where g++ loses track of which one is set.
    auto connected = UnixStream::connect(options_.socket_path, until, exit_asked);
    if (connected) {
      if (auto own = own_instance(std::move(*connected))) {
        found.emplace(std::in_place, std::in_place, std::move(*own));
      } else {
        found.emplace(std::unexpect, std::move(own.error()));
      }
    } else if (connected.error().reason == ConnectFailure::TimedOut) {
      // An instance is there but takes no connection (stopped, or its queue full): the hand-over to it
      // failed, and a second copy must not start beside it.
      found.emplace(std::in_place, std::in_place, std::unexpect, std::move(connected.error().text));
    }
    return found.has_value();
  };
  auto lock = FileLock::acquire(lock_path_of(options_.socket_path), time_left_until(until),
                                [&] { return instance_answers() || exit_asked(); });
  if (found || instance_answers()) {
    return std::move(*found);
  }
  if (!lock) {
    return std::unexpected(lock.error());
  }
  if (options_.before_bind) {
    options_.before_bind();
  }
  auto listener = UnixListener::bind(options_.socket_path, until, exit_asked);
  if (listener) {
    server_ = std::make_unique<UnixServer>(
        std::move(*listener), "[single-instance]",
        [this, app](const std::shared_ptr<UnixStream>& stream) { serve(app, *stream); });
    return std::optional<Connection>{};
  }
  if (instance_answers()) {
    // An instance that began to listen after the first try (one that takes no lock): hand over to it.
    return std::move(*found);
  }
  return std::unexpected(listener.error());
}

void SingleInstance::serve(const AppHandle& app, UnixStream& stream) {
  // The whole line within the deadline, however slowly it comes: a launch hands over at once.
  const auto line = stream.read_line(LineDeadline{.whole = options_.line_deadline}, options_.line_limit);
  if (!line) {
    // Named without what was read of the line, as below.
    common::log::write("[single-instance] ⚠ hand-over dropped: {}",
                       line.error().reason == ReadFailure::TooLong
                           ? fmt::format("a line is at most {} bytes; this one is longer", options_.line_limit)
                           : line.error().text);
    return;
  }
  if (!*line) {
    return;
  }
  const auto handed_over = read_hand_over(**line);
  if (!handed_over) {
    // Any local process of the user may write here; what it wrote may carry a link, so it is not logged.
    common::log::write("[single-instance] ⚠ hand-over dropped: {}", handed_over.error());
    return;
  }
  (void)stream.write_line("ok");
  if (options_.callback) {
    std::lock_guard lock(callback_mutex_);
    options_.callback(app, handed_over->args, handed_over->cwd);
  }
}

void SingleInstance::stop() {
  if (server_) {
    server_->stop();
  }
  server_.reset();
}

}  // namespace talvoro::framework
