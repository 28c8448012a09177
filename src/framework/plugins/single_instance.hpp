#pragma once

// One running instance per user. The first launch listens on a Unix socket in a private folder
// ($XDG_RUNTIME_DIR/<identifier>/, mode 0700); a later launch of the same user connects, hands over
// its arguments and working folder, and ends with status 0. The running instance calls its callback
// on the listener's own thread (not the main thread). Connections from another user are refused.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/plugin.hpp"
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
  void serve(AppHandle app);

  Options options_;
  UnixListener listener_;
  std::thread listener_thread_;
};

}  // namespace talvoro::framework
