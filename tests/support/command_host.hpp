#pragma once

// The page commands as a page meets them, without the rest of the program: the headless framework with
// the command dispatcher as its handler and the global-shortcut, opener and dialog plugins, the services of a real start-up
// over a temp data folder (a real SQLite file, the host keychain; or none of the database, as in the
// degraded start), the trigger cells, the service bundle registered as "services" and the empty tray-popup
// state as "state". Pages attach to windows by label and call commands the way the bundled pages do.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/bootstrap/bootstrap.hpp"
#include "app/bootstrap/trigger_startup.hpp"
#include "app/commands/approved_attachment_paths.hpp"
#include "app/commands/command_call.hpp"
#include "app/read_model/app_services.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "framework/global_shortcut/global_shortcut_plugin.hpp"
#include "framework/plugins/dialogs.hpp"
#include "framework/plugins/opener.hpp"
#include "platform/host/host_keychain.hpp"
#include "support/fake_audio_host.hpp"
#include "support/framework_host.hpp"
#include "support/storage_sandbox.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::testing {

// The error text of a page call's reply, or "success: " and its JSON, for comparisons with texts.
std::string failure_of(const framework::PageReplyValue& reply);

struct CommandHostOptions {
  bool with_database = true;
  // The key tap's cells (live bindings, suspended flag, trigger mode), as when the key tap started.
  bool with_key_tap_cells = true;
  // The environment the start-up reads ("PROXY_URL", "AGENT_PROXY_TOKEN", …); empty by default.
  std::map<std::string, std::string, std::less<>> env{};
};

class CommandHost {
 public:
  explicit CommandHost(CommandHostOptions options = {});
  ~CommandHost();
  CommandHost(const CommandHost&) = delete;
  CommandHost& operator=(const CommandHost&) = delete;

  const framework::AppHandle& app() const { return running_->app(); }
  app::AppServices& services() { return *services_; }
  const app::bootstrap::BootstrappedServices& started() const { return *started_; }
  platform::HostKeychain& keychain() const;
  // The desktop model the platform modules drive, managed as state as in the program.
  platform::HostDesktop& desktop() const { return *started_->desktop; }
  // The managed "approved" files.
  app::commands::ApprovedAttachmentPaths& approved() const { return *approved_; }
  // The audio input the device commands list and the microphone probe opens; no devices at first.
  FakeAudioHost& audio_host() const { return *audio_host_; }
  framework::GlobalShortcutPlugin& shortcuts() const { return *shortcuts_; }
  framework::Opener& opener() const { return *opener_; }
  framework::Dialogs& dialogs() const { return *dialogs_; }
  const app::commands::CommandExecutors& executors() const { return executors_; }
  std::filesystem::path db_file() const { return sandbox_.db_file(); }
  StorageSandbox& sandbox() { return sandbox_; }
  // The runtime's queue, where the runtime-post commands and the hotkeys send.
  core::RuntimeCommandReceiver& runtime_queue() { return queue_.receiver; }

  // A page in the window `label` (created when missing).
  TestPage& page(const std::string& label);
  framework::PageReplyValue call(const std::string& window, const std::string& command,
                                 common::json::Json args = common::json::Json::object());
  // The call a command's body gets from `window` with `args`, decoded as the dispatcher does, for the
  // tests that run a body with limits, folders or executors of their own (by default the host's).
  app::commands::CommandCall command_call(const std::string& window, std::string_view command,
                                          common::json::Json args,
                                          std::optional<app::commands::CommandExecutors> executors = std::nullopt);

 private:
  StorageSandbox sandbox_;
  std::shared_ptr<FakeAudioHost> audio_host_ = std::make_shared<FakeAudioHost>();
  TempDir telemetry_;
  common::AsyncRuntime async_runtime_;
  std::shared_ptr<framework::GlobalShortcutPlugin> shortcuts_;
  std::shared_ptr<framework::Opener> opener_;
  std::shared_ptr<framework::Dialogs> dialogs_;
  app::commands::CommandExecutors executors_;
  std::unique_ptr<RunningApp> running_;
  std::optional<app::bootstrap::BootstrappedServices> started_;
  core::RuntimeCommandQueue queue_;
  app::bootstrap::TriggerHandles triggers_;
  std::shared_ptr<app::AppServices> services_;
  std::shared_ptr<app::commands::ApprovedAttachmentPaths> approved_ =
      std::make_shared<app::commands::ApprovedAttachmentPaths>();
  std::map<std::string, std::unique_ptr<TestPage>> pages_;
};

// The answer of a command that succeeds with nothing to return.
inline const framework::PageReplyValue kNullReply = common::json::Json(nullptr);

}  // namespace talvoro::testing
