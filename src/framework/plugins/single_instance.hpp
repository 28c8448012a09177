#pragma once

// One running instance per user. The first launch listens on a Unix socket in a private folder
// (<identifier>/, mode 0700, in the runtime or the data folder); a later launch of the same user
// connects, hands over its arguments and working folder, and ends with status 0. A lock file beside the
// socket makes the connect-or-listen step of two launches at the same moment happen one after the other;
// connecting needs no lock, so a launch that cannot take it still hands over to an instance that answers.
// A launch whose guard cannot be set up (the socket's folder, its lock, the bind, or a socket another user
// serves) runs without the guard and logs why, rather than not at all: without the guard it opens no
// socket, so it exposes nothing. Only a hand-over to an instance of the user's own that fails ends it:
// one not done within the line deadline (see `Options::line_deadline`), the connect to an instance that
// is there but takes no connection (stopped, or stalled with its queue full) included. An exit of the
// application asked meanwhile (a stop signal) ends every one of those waits, and the run ends then.
// The running instance serves each launch on a thread of the listener's own (not the main thread), so a
// slow one holds no other, and calls its callback for one launch at a time. Connections from another
// user are refused, and a launch hands nothing to an instance socket another user serves.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugin.hpp"
#include "framework/unix_server.hpp"
#include "framework/unix_socket.hpp"

namespace talvoro::framework {

class SingleInstance final : public Plugin {
 public:
  using Callback =
      std::function<void(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;

  struct Options {
    std::filesystem::path socket_path;  // inside a folder only this user may enter
    std::vector<std::string> arguments;  // this launch's argument list, handed over when refused
    std::string working_dir;
    Callback callback;
    // The longest a hand-over may take, from the moment a launch begins to look for the running
    // instance: the wait for the lock, every connect (those between the lock's tries too), the launch's
    // line and the instance's answer all end by then. The running instance gives a launch's line as
    // long from its connection on.
    std::chrono::milliseconds line_deadline = std::chrono::seconds(5);
    // The longest launch line the running instance reads: the arguments and the working folder as one
    // JSON line. A launch whose line is longer fails without sending it, naming this limit; the running
    // instance drops a longer line a peer sends, and logs that it did.
    std::size_t line_limit = kDefaultLineLimit;
    // Called between the first connect and the bind, the moment another instance may begin to listen;
    // nothing by default (a seam for tests of that moment).
    std::function<void()> before_bind{};
  };

  // The socket path for `identifier`: in the folder `identifier` under $XDG_RUNTIME_DIR when that is an
  // existing absolute folder, else under the user's data folder `data_dir`; none without either. Never in
  // the shared temporary folder, where another user could take the name first and so block every start.
  static std::optional<std::filesystem::path> default_socket_path(std::string_view identifier,
                                                                  const std::optional<std::string>& runtime_dir,
                                                                  const std::optional<std::filesystem::path>& data_dir);

  explicit SingleInstance(Options options);
  ~SingleInstance() override;

  std::string_view name() const override { return "single-instance"; }
  std::expected<std::optional<int>, std::string> start(const AppHandle& app) override;
  void stop() override;

 private:
  // The connection to an instance of this user's own, or why the connect to the one that is there failed.
  using Connection = std::expected<UnixStream, std::string>;
  // The running instance of this user's own to hand over to, each wait ending by `until`; none once
  // this launch listens itself; an error (the cause) for a launch that runs without the guard.
  std::expected<std::optional<Connection>, std::string> connect_or_listen(const AppHandle& app,
                                                                          UnixStream::Clock::time_point until);
  void serve(const AppHandle& app, UnixStream& stream);

  Options options_;
  std::mutex callback_mutex_;
  std::unique_ptr<UnixServer> server_;  // last: its connections use the members above
};

}  // namespace talvoro::framework
