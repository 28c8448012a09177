#pragma once

// The self-updater. Pages reach it as "plugin:updater|check", "|download", "|install" and
// "|download_and_install" (the permission table grants them to the main page only):
// - check: reads the release manifest from the context's endpoints (the first that answers) and
//   replies null when its version is not newer than the application's, else
//   {"version", "currentVersion", "date", "body"}; the update found is remembered;
// - download: fetches the remembered update's archive for this platform and verifies its minisign
//   signature against the context's public key, and that the signature was made for this archive and
//   version, newer than the application's (signed_release.hpp); replies {"version", "size"};
// - install: puts the downloaded, verified archive's content in place in the install folder, when it
//   is a release of the signed version (release_layout.hpp); replies {"version", "path"}. From then on
//   a restart of the application ("restart_app", "plugin:process|restart") starts the installed
//   program with the same arguments;
// - download_and_install: both, one reply.
// Nothing whose signature does not verify is kept, installed or run; without a public key every
// operation fails. The work runs off the main thread, one operation at a time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.hpp"
#include "framework/updater/update_manifest.hpp"

namespace talvoro::framework {

class Updater final : public Plugin, public std::enable_shared_from_this<Updater> {
 public:
  // The body of a successful GET of `url`, or why there is none (blocking).
  using Fetch = std::function<std::expected<std::string, std::string>(const std::string& url)>;
  // Runs a job off the main thread.
  using RunBlocking = std::function<void(std::function<void()> job)>;

  struct Options {
    Fetch fetch;
    RunBlocking run_blocking;
    std::filesystem::path install_dir{};  // empty: installing is refused
    std::string platform = std::string(updater::current_platform());
  };

  struct Downloaded {
    std::string version;
    std::size_t size = 0;
  };
  struct Installed {
    std::string version;
    std::filesystem::path path;     // the install folder
    std::filesystem::path program;  // the installed program, which a restart now starts
  };

  explicit Updater(Options options);

  std::string_view name() const override { return "updater"; }
  bool handle_operation(const AppHandle& app, std::string_view operation, const common::json::Json& args,
                        const CallingWebview& caller, const PageReply& reply) override;

  // The operations themselves, blocking; the page operations run them on `run_blocking`.
  std::expected<std::optional<updater::UpdateManifest>, std::string> check(const AppHandle& app);
  std::expected<Downloaded, std::string> download(const AppHandle& app);
  std::expected<Installed, std::string> install(const AppHandle& app);

 private:
  struct Verified {
    updater::UpdateManifest manifest;
    std::vector<std::uint8_t> archive;
  };

  std::expected<common::json::Json, std::string> run_operation(const AppHandle& app, std::string_view operation);

  Options options_;
  std::mutex mutex_;
  bool busy_ = false;
  std::optional<updater::UpdateManifest> available_;
  std::optional<Verified> downloaded_;
};

}  // namespace talvoro::framework
