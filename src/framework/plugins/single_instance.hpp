#pragma once

// One running instance per user. The first launch listens on a Unix socket in a private folder
// ($XDG_RUNTIME_DIR/<identifier>/, mode 0700); a later launch of the same user connects, hands over
// its arguments and working folder, and ends with status 0. A lock file beside the socket makes the
// connect-or-listen step of two launches at the same moment happen one after the other. The running
// instance serves each launch on a thread of the listener's own (not the main thread), so a slow one
// holds no other, and calls its callback for one launch at a time. Connections from another user are
// refused.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/plugin.hpp"
#include "framework/unix_server.hpp"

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
    // The longest a hand-over may take: the line of a launch, the running instance's answer, the lock.
    std::chrono::milliseconds line_deadline = std::chrono::seconds(5);
  };

  // The socket path for `identifier`: under $XDG_RUNTIME_DIR when it is an existing absolute folder, else in
  // a folder of the system's temporary folder named after the identifier and the uid.
  static std::filesystem::path default_socket_path(std::string_view identifier,
                                                   const std::optional<std::string>& runtime_dir);

  explicit SingleInstance(Options options);
  ~SingleInstance() override;

  std::string_view name() const override { return "single-instance"; }
  std::expected<std::optional<int>, std::string> start(const AppHandle& app) override;
  void stop() override;

 private:
  void serve(const AppHandle& app, UnixStream& stream);

  Options options_;
  std::mutex callback_mutex_;
  std::unique_ptr<UnixServer> server_;  // last: its connections use the members above
};

}  // namespace talvoro::framework
