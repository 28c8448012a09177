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
//   is a release of the signed version (release_layout.hpp); replies {"version", "path"}. The folder
//   the install folder sits in is the program's own in the data folder, under its rule: when that is
//   refused (a link to another user's folder), nothing is installed and the reply says why. From then on
//   a restart of the application ("restart_app", "plugin:process|restart") starts the installed
//   program with the same arguments. Anything but a folder in the install folder's place (a file, a
//   link, a pipe) is refused by check, download and install alike, before anything is downloaded. The
//   content an install replaces stays aside while a running program was started from it, so that
//   program (and the restart's fallback to it) keeps its files; a later start removes it. A restart
//   asked for while an install is still under way waits for it (for `restart_wait` at most), so that
//   it starts what was installed; an install that has not begun by then does not begin, one that the
//   restart cuts off leaves the install folder as it was, and what it had unpacked is removed at the
//   next start;
// - download_and_install: both, one reply.
// Nothing whose signature does not verify is kept, installed or run; without a public key every
// operation fails. The work runs off the main thread, one operation at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/descriptor_io.hpp"
#include "common/private_files.hpp"
#include "framework/plugin.hpp"
#include "framework/updater/update_manifest.hpp"

namespace talvoro::framework {

// An update unpacks within a second or two; a disk that stalls far longer must not hold the restart.
inline constexpr std::chrono::milliseconds kRestartWaitForInstall{10'000};

class Updater final : public Plugin, public std::enable_shared_from_this<Updater> {
 public:
  // The body of a successful GET of `url`, or why there is none (blocking).
  using Fetch = std::function<std::expected<std::string, std::string>(const std::string& url)>;
  // Runs a job off the main thread.
  using RunBlocking = std::function<void(std::function<void()> job)>;

  struct Options {
    Fetch fetch;
    RunBlocking run_blocking;
    // The install folder, reached under the data folder's rule; none: installing is refused.
    std::optional<common::PrivateFolder> install_dir{};
    std::string platform = std::string(updater::current_platform());
    std::chrono::milliseconds restart_wait = kRestartWaitForInstall;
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
  // Holds the install folder this program was started from, if it was (so that no install removes it
  // while it runs), then removes what installs that did not finish left beside the install folder and
  // the replaced installs no running program holds; a folder the data folder's rule refuses is logged
  // and left as it is.
  std::expected<std::optional<int>, std::string> start(const AppHandle& app) override;
  // Waits for the installs the pages asked for before the restart.
  void before_restart(const AppHandle& app) override;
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
  // Anything but a folder in the install folder's place is refused before anything is downloaded; a
  // place that cannot be opened at all is left to the install to report.
  std::expected<void, std::string> refuse_what_is_no_install_folder() const;

  Options options_;
  // The folder this program was started from, when the updater installed it: held while it runs, so
  // that no install or clean-up removes it (staging_folders.hpp).
  common::Descriptor running_from_;
  std::mutex mutex_;
  bool busy_ = false;
  // Page operations that install, from their call until their end.
  int installs_under_way_ = 0;
  std::condition_variable installs_ended_;
  // Once set, nothing more is put in place: the restart has settled what it starts.
  bool restarting_ = false;
  std::optional<updater::UpdateManifest> available_;
  std::optional<Verified> downloaded_;
};

}  // namespace talvoro::framework
