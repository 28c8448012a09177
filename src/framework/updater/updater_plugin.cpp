/*
 * Carries an update through three steps that hand their results on in members guarded by mutex_:
 * check fills available_, download turns it into downloaded_ once the signature and release checks
 * pass, and install takes downloaded_ out and puts it in place. Page calls enter through
 * handle_operation, which claims busy_ and gives run_operation to run_blocking; the job frees the
 * updater and then replies. A restart meets the installs through installs_under_way_, which it
 * waits on, and restarting_, which stops later ones. Slow work such as fetching, verifying and
 * unpacking runs without the mutex.
 */
#include "framework/updater/updater_plugin.hpp"

#include <exception>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "common/executable_path.hpp"
#include "common/log.hpp"
#include "framework/app_handle.hpp"
#include "framework/context.hpp"
#include "framework/updater/minisign.hpp"
#include "framework/updater/release_layout.hpp"
#include "framework/updater/signed_release.hpp"
#include "framework/updater/staging_folders.hpp"
#include "framework/updater/update_archive.hpp"

namespace talvoro::framework {
namespace {

using common::json::Json;

// Only a view: the string has to stay alive and unchanged while the span is used.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<std::shared_ptr<const Context>, std::string> context_of(const AppHandle& app) {
  auto context = app.context();
  if (!context) {
    return std::unexpected(std::string("the updater has no application context"));
  }
  return context;
}

}  // namespace

// Without a runner from the caller, each job gets its own detached thread. Nothing joins it, so a
// job must own whatever it uses.
Updater::Updater(Options options) : options_(std::move(options)) {
  if (!options_.run_blocking) {
    options_.run_blocking = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  }
}

// Trouble with the install folder is logged and never returned as an error, so it does not make
// the start fail.
std::expected<std::optional<int>, std::string> Updater::start(const AppHandle&) {
  if (!options_.install_dir) {
    return std::nullopt;
  }
  // Held before the clean-up, which would otherwise take this program's own folder for one no program
  // uses. A place that cannot be opened holds no program; the clean-up says why.
  const auto location = updater::open_install_location(*options_.install_dir);
  if (const auto program = common::current_executable_path(); location && program) {
    auto held = updater::hold_install_run_from(*location, *program);
    // Two layers: an error means the folder could not be held, an empty optional that this program
    // was not started from an install. Only a real descriptor is moved into running_from_, which
    // keeps the hold for as long as the updater lives.
    if (!held) {
      common::log::write("[updater] ⚠ {}; a later install may remove it while this program runs", held.error());
    } else if (*held) {
      running_from_ = std::move(**held);
    }
  }
  const auto leftovers = updater::remove_unfinished_installs(*options_.install_dir);
  if (!leftovers) {
    common::log::write("[updater] ⚠ no clean-up of unfinished installs: {}", leftovers.error());
    return std::nullopt;
  }
  for (const auto& leftover : *leftovers) {
    if (leftover.removed && leftover.kind == updater::LeftoverRemoval::Kind::ReplacedInstall) {
      common::log::write("[updater] removed `{}`, an earlier update no running program uses any more",
                         leftover.folder);
    } else if (leftover.removed) {
      common::log::write("[updater] removed `{}`, left by an install that did not finish", leftover.folder);
    } else {
      common::log::write("[updater] ⚠ {}", leftover.removed.error());
    }
  }
  return std::nullopt;
}

void Updater::before_restart(const AppHandle&) {
  std::unique_lock lock(mutex_);
  if (installs_under_way_ > 0) {
    common::log::write("[updater] the restart waits for the update being installed");
    // The wait releases mutex_, which the finishing job needs to lower the count. The count is
    // tested again at every wake-up, and false comes back only if installs are still running once
    // restart_wait has passed.
    if (!installs_ended_.wait_for(lock, options_.restart_wait, [this] { return installs_under_way_ == 0; })) {
      common::log::write("[updater] ⚠ the update is still being installed after {} ms; the restart goes on without it",
                         options_.restart_wait.count());
    }
  }
  // Set under the same lock under which install tests it: an install that gets there later is
  // refused, while one already past the test runs on.
  restarting_ = true;
}

// Without a configured folder this succeeds, so check and download still work where installing is
// not possible.
std::expected<void, std::string> Updater::refuse_what_is_no_install_folder() const {
  if (!options_.install_dir) {
    return {};
  }
  const auto location = updater::open_install_location(*options_.install_dir);
  if (!location) {
    return {};
  }
  return updater::check_install_folder(*location);
}

std::expected<std::optional<updater::UpdateManifest>, std::string> Updater::check(const AppHandle& app) {
  auto context = context_of(app);
  if (!context) {
    return std::unexpected(context.error());
  }
  const UpdaterSettings& settings = (*context)->updater;
  // A key that cannot verify anything makes every update unusable: refuse before fetching.
  if (auto key = updater::parse_public_key(settings.public_key); !key) {
    return std::unexpected(key.error());
  }
  if (settings.endpoints.empty()) {
    return std::unexpected(std::string("no update endpoint is configured"));
  }
  if (auto usable = refuse_what_is_no_install_folder(); !usable) {
    return std::unexpected(usable.error());
  }
  if (!options_.fetch) {
    return std::unexpected(std::string("the updater has no way to download"));
  }
  // Failures are collected and reported only when no endpoint gives a usable manifest.
  std::vector<std::string> failures;
  for (const auto& endpoint : settings.endpoints) {
    auto body = options_.fetch(endpoint);
    if (!body) {
      failures.push_back(fmt::format("could not read the update manifest: {}", body.error()));
      continue;
    }
    auto manifest = updater::parse_update_manifest(*body, options_.platform);
    if (!manifest) {
      failures.push_back(manifest.error());
      continue;
    }
    const std::string& current = (*context)->identity.version;
    // Taken after the fetch, so a slow endpoint does not block a restart or another operation's
    // start.
    std::lock_guard lock(mutex_);
    // The first manifest that parses decides, and later endpoints are not asked even if it offers
    // nothing newer. With 0.3.0 running, a manifest for 0.3.0 is not greater and gives an empty
    // result; available_ is cleared too, so that download cannot fetch an update found earlier.
    if (compare_precedence(manifest->version, (*context)->version) != std::strong_ordering::greater) {
      common::log::write("[updater] no update: the release manifest offers {}, this is {}", manifest->version_text,
                         current);
      available_.reset();
      return std::optional<updater::UpdateManifest>();
    }
    common::log::write("[updater] update {} available (this is {})", manifest->version_text, current);
    available_ = *manifest;
    return std::optional(std::move(*manifest));
  }
  std::string joined;
  for (const auto& failure : failures) {
    // Two failures "a" and "b" become "a; b".
    joined += (joined.empty() ? "" : "; ") + failure;
  }
  return std::unexpected(std::move(joined));
}

std::expected<Updater::Downloaded, std::string> Updater::download(const AppHandle& app) {
  auto context = context_of(app);
  if (!context) {
    return std::unexpected(context.error());
  }
  std::optional<updater::UpdateManifest> manifest;
  {
    // A copy is taken so that the lock is not held during the download.
    std::lock_guard lock(mutex_);
    manifest = available_;
  }
  if (!manifest) {
    return std::unexpected(std::string("no update to download: check for one first"));
  }
  auto key = updater::parse_public_key((*context)->updater.public_key);
  if (!key) {
    return std::unexpected(key.error());
  }
  // The key and the signature are parsed before the fetch, so a malformed one costs no download.
  auto signature = updater::parse_signature(manifest->signature);
  if (!signature) {
    return std::unexpected(signature.error());
  }
  if (auto usable = refuse_what_is_no_install_folder(); !usable) {
    return std::unexpected(fmt::format("could not download the update {}: {}", manifest->version_text, usable.error()));
  }
  if (!options_.fetch) {
    return std::unexpected(std::string("the updater has no way to download"));
  }
  auto archive = options_.fetch(manifest->archive_url);
  if (!archive) {
    return std::unexpected(fmt::format("could not download the update {}: {}", manifest->version_text, archive.error()));
  }
  // The order matters: the signature's trusted comment is judged only after the signature has been
  // verified over the archive's bytes. Either failure leaves downloaded_ as it was.
  const auto accepted = [&]() -> std::expected<void, std::string> {
    if (auto verified = updater::verify(*key, *signature, bytes_of(*archive)); !verified) {
      return verified;
    }
    return updater::check_signed_release(signature->trusted_comment, *manifest, (*context)->version,
                                         (*context)->identity.version);
  }();
  if (!accepted) {
    common::log::write("[updater] ⚠ update {} refused: {}", manifest->version_text, accepted.error());
    return std::unexpected(accepted.error());
  }
  // Filled before the manifest is moved away below; from there on only this copy of the version
  // may be used.
  Downloaded downloaded{manifest->version_text, archive->size()};
  std::lock_guard lock(mutex_);
  downloaded_ = Verified{std::move(*manifest), std::vector<std::uint8_t>(archive->begin(), archive->end())};
  common::log::write("[updater] update {} downloaded and verified ({} bytes)", downloaded.version, downloaded.size);
  return downloaded;
}

std::expected<Updater::Installed, std::string> Updater::install(const AppHandle& app) {
  std::optional<Verified> verified;
  {
    std::lock_guard lock(mutex_);
    if (restarting_) {
      return std::unexpected(std::string("the application is restarting: nothing more is installed"));
    }
    // Takes the archive out, so each download serves one attempt: after a failed install, download
    // has to run again. This happens after the restart test and under the same lock.
    verified = std::exchange(downloaded_, std::nullopt);
  }
  if (!verified) {
    return std::unexpected(std::string("no downloaded update to install: download it first"));
  }
  if (!options_.install_dir) {
    return std::unexpected(std::string("no install folder is configured for updates"));
  }
  // Refers into `verified`, which lives to the end of the function; the result gets its own copy.
  const std::string& version = verified->manifest.version_text;
  std::string program;
  // Called from within install_update_archive before anything is unpacked. Besides deciding, it
  // stores the program's path, so `program` is set whenever the install succeeds.
  const auto is_release = [&](const std::vector<updater::ArchiveEntry>& entries) -> std::expected<void, std::string> {
    auto found = updater::find_release_program(entries, version);
    if (!found) {
      return std::unexpected(found.error());
    }
    program = std::move(*found);
    return {};
  };
  if (auto installed = updater::install_update_archive(verified->archive, *options_.install_dir, is_release);
      !installed) {
    common::log::write("[updater] ⚠ update {} not installed: {}", version, installed.error());
    return std::unexpected(fmt::format("could not install the update {}: {}", version, installed.error()));
  }
  const std::filesystem::path folder = options_.install_dir->path();
  Installed installed{version, folder, folder / program};
  // Reached only after a successful install, so a failed one leaves the restart's program
  // unchanged.
  app.set_restart_program(installed.program);
  common::log::write("[updater] update {} installed", version);
  return installed;
}

// Maps each result to the JSON the page gets; errors pass through unchanged.
std::expected<Json, std::string> Updater::run_operation(const AppHandle& app, std::string_view operation) {
  if (operation == "check") {
    auto found = check(app);
    if (!found) {
      return std::unexpected(found.error());
    }
    // The outer layer held no error; an empty inner one means there is no newer version, which the
    // page sees as null.
    if (!*found) {
      return Json(nullptr);
    }
    const auto context = app.context();
    return Json{{"version", (*found)->version_text},
                {"currentVersion", context ? context->identity.version : std::string()},
                {"date", (*found)->pub_date},
                {"body", (*found)->notes}};
  }
  if (operation == "download") {
    auto downloaded = download(app);
    if (!downloaded) {
      return std::unexpected(downloaded.error());
    }
    return Json{{"version", downloaded->version}, {"size", downloaded->size}};
  }
  // Any name not handled above ends in an install, so callers may pass only the four names
  // handle_operation lets through.
  const bool download_first = operation == "download_and_install";
  if (download_first) {
    if (auto downloaded = download(app); !downloaded) {
      return std::unexpected(downloaded.error());
    }
  }
  auto installed = install(app);
  if (!installed) {
    return std::unexpected(installed.error());
  }
  return Json{{"version", installed->version}, {"path", installed->path.string()}};
}

// False means the name is not one of the updater's. True means the call is taken and `reply` gets
// the answer, also when that is a refusal.
bool Updater::handle_operation(const AppHandle& app, std::string_view operation, const Json&,
                               const CallingWebview&, const PageReply& reply) {
  if (operation != "check" && operation != "download" && operation != "install" &&
      operation != "download_and_install") {
    return false;
  }
  const bool installs = operation == "install" || operation == "download_and_install";
  {
    std::lock_guard lock(mutex_);
    // A second operation is refused at once, not queued.
    if (busy_) {
      reply.error("an update operation is already running");
      return true;
    }
    busy_ = true;
    // Counted here and not in the job, so a restart asked for before the job gets going already
    // waits for it.
    installs_under_way_ += installs ? 1 : 0;
  }
  // The job may outlive this call: `self` keeps the updater alive, and the name is copied because
  // `operation` is only a view.
  options_.run_blocking([self = shared_from_this(), app, name = std::string(operation), installs, reply] {
    // Whatever the operation does, the updater is free again afterwards and a waiting restart goes on.
    std::expected<Json, std::string> outcome;
    // An exception becomes an error reply. If it escaped, busy_ would stay set and every later
    // operation would be refused.
    try {
      outcome = self->run_operation(app, name);
    } catch (const std::exception& error) {
      outcome = std::unexpected(fmt::format("{} failed: {}", name, error.what()));
    }
    {
      // The count changes under the mutex, so a waiting restart cannot miss it between its test
      // and its sleep.
      std::lock_guard lock(self->mutex_);
      self->busy_ = false;
      self->installs_under_way_ -= installs ? 1 : 0;
    }
    self->installs_ended_.notify_all();
    // Sent last, so a page that asks for its next operation as soon as it has the reply does not
    // find the updater still busy with this one.
    reply.send(std::move(outcome));
  });
  return true;
}

}  // namespace talvoro::framework
