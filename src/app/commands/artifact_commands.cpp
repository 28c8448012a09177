// Open and reveal read the registry afresh and hand the system only the resolved file. Save downloads
// the artifact, prints it to PDF when asked (falling back to the HTML itself), asks the user where to
// put it and writes it there; its slow steps run on the blocking pool.

#include "app/commands/artifact_commands.hpp"

#include <memory>
#include <utility>

#include "app/commands/agent_proxy_base.hpp"
#include "app/commands/blocking_job.hpp"
#include "app/commands/dialog_wait.hpp"
#include "app/read_model/app_services.hpp"
#include "common/file_replace.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"
#include "core/proxy_route/proxy_route.hpp"
#include "framework/plugins/dialogs.hpp"
#include "framework/plugins/opener.hpp"

namespace talvoro::app::commands {
namespace {

namespace fs = std::filesystem;
using agent_artifact_registry::ArtifactLocations;
using agent_artifact_registry::ArtifactResolveError;
using common::json::Json;

constexpr std::string_view kDefaultFileName = "document";

framework::PageReplyValue failure(std::string_view code) { return std::unexpected(std::string(code)); }

// Gives the page's word for each resolve error. NotFound leaves the switch for the shared last
// return, which also covers a value outside the enumeration.
std::string_view code_of(ArtifactResolveError error) {
  switch (error) {
    case ArtifactResolveError::InvalidId:
      return "invalid_artifact_id";
    case ArtifactResolveError::PathRejected:
      return "path_escape";
    case ArtifactResolveError::NotFound:
      break;
  }
  return "not_found";
}

enum class FileAction { Open, Reveal };

// An error carries a message, but the callers here either reduce it to a code or ignore it.
std::expected<void, std::string> act_on_file(const framework::AppHandle& app, FileAction action, const fs::path& path) {
  const auto opener = app.plugin<framework::Opener>();
  if (!opener) {
    return std::unexpected(std::string("the opener is not available"));
  }
  return action == FileAction::Open ? opener->open_path(app, path) : opener->reveal_item_in_dir(app, path);
}

// Shared by open and reveal, which differ only in action. A resolve error goes to the page as its
// own code, while a failure of either action becomes open_failed; the success reply repeats the id
// as the page sent it.
framework::PageReplyValue act_on_artifact(CommandCall& call, const std::optional<ArtifactLocations>& locations,
                                          FileAction action) {
  const std::string& artifact_id = call.text("artifactId");
  const auto path = open_agent_artifact_impl(artifact_id, locations);
  if (!path) {
    return failure(path.error());
  }
  if (!act_on_file(call.app(), action, *path)) {
    return failure("open_failed");
  }
  Json result = Json::object();
  result["artifact_id"] = artifact_id;
  result["ok"] = true;
  return result;
}

// saved and rendered_pdf are independent: a cancelled dialog after a successful print gives saved
// false and rendered_pdf true.
Json save_result(const std::string& artifact_id, bool saved, bool rendered_pdf) {
  Json result = Json::object();
  result["artifact_id"] = artifact_id;
  result["saved"] = saved;
  result["rendered_pdf"] = rendered_pdf;
  return result;
}

// The request's address and tokens as the running application has them; before the service bundle is
// registered there are no tokens and only the built-in address.
ArtifactDownload download_of(const CommandCall& call, std::string artifact_id, const ArtifactSaveSetup& setup) {
  // The resolver may return an address ending in a slash, so trailing slashes are cut here before
  // the download uses it.
  ArtifactDownload download{
      .base_url = std::string(core::without_trailing_slashes(resolve_agent_proxy_base_url(call.app()))),
      .artifact_id = std::move(artifact_id),
      .timeout = setup.download_timeout,
      .body_limit = setup.body_limit,
  };
  // Without the services or their credentials both tokens keep their initial values.
  if (const auto services = call.app().try_state<AppServices>(); services && services->proxy_credentials) {
    download.agent_token = services->proxy_credentials->agent_proxy_token();
    download.user_token = services->proxy_credentials->proxy_user_token();
  }
  return download;
}

framework::DialogRequest save_request(std::string file_name) {
  framework::DialogRequest request;
  request.kind = framework::DialogRequest::Kind::Save;
  request.default_name = std::move(file_name);
  return request;
}

}  // namespace

// Resolves an id to a file that exists. The registry is asked first, then canonical follows links
// and fails on a missing file. So file_missing means a registered path that could not be resolved
// on disk, while not_found means there were no locations or no matching entry.
std::expected<fs::path, std::string> open_agent_artifact_impl(std::string_view artifact_id,
                                                              const std::optional<ArtifactLocations>& locations) {
  if (!locations) {
    return std::unexpected(std::string("not_found"));
  }
  const auto registered = agent_artifact_registry::resolve_for_open(*locations, artifact_id);
  if (!registered) {
    return std::unexpected(std::string(code_of(registered.error())));
  }
  std::error_code error;
  fs::path resolved = fs::canonical(*registered, error);
  if (error) {
    return std::unexpected(std::string("file_missing"));
  }
  return resolved;
}

// This variant and the next take the locations as an argument; the page commands below pass the
// default ones.
framework::PageReplyValue open_agent_artifact_in(CommandCall& call, const std::optional<ArtifactLocations>& at) {
  return act_on_artifact(call, at, FileAction::Open);
}

framework::PageReplyValue reveal_agent_artifact_in(CommandCall& call, const std::optional<ArtifactLocations>& at) {
  return act_on_artifact(call, at, FileAction::Reveal);
}

framework::PageReplyValue open_agent_artifact(CommandCall& call) {
  return open_agent_artifact_in(call, agent_artifact_registry::default_locations());
}

framework::PageReplyValue reveal_agent_artifact(CommandCall& call) {
  return reveal_agent_artifact_in(call, agent_artifact_registry::default_locations());
}

boost::asio::awaitable<framework::PageReplyValue> save_agent_artifact(CommandCall call) {
  ArtifactSaveSetup defaults;
  co_return co_await save_agent_artifact_with(std::move(call), std::move(defaults));
}

// Runs in a fixed order: check the id, download, render if asked, ask for a place, write, then
// open or reveal. The target is written only after the earlier steps have succeeded and the user
// has chosen it.
boost::asio::awaitable<framework::PageReplyValue> save_agent_artifact_with(CommandCall call, ArtifactSaveSetup setup) {
  const std::string artifact_id(common::utf8::trim(call.text("artifactId")));
  // Trimming comes first, so " .. " is refused just like ".."; an id of blanks alone counts as
  // empty.
  if (artifact_id.empty() || artifact_id == "." || artifact_id == "..") {
    co_return failure("invalid_artifact_id");
  }
  // Named: g++ 12 destroys a temporary inside a co_await expression twice.
  ArtifactDownload download = download_of(call, artifact_id, setup);
  auto content = co_await download_agent_artifact(std::move(download));
  if (!content) {
    co_return failure(content.error());
  }
  std::string file_name(common::utf8::trim(call.text("suggestedFilename")));
  if (file_name.empty()) {
    file_name = kDefaultFileName;
  }

  bool rendered_pdf = false;
  if (call.boolean("renderPdf")) {
    // The job owns copies of the HTML and the setup, because it runs on the blocking pool and
    // content is still needed here if no PDF comes out.
    auto render = [html = *content, render_setup = setup.render] {
      return render_html_to_pdf_via_browser(html, render_setup);
    };
    auto pdf = co_await run_blocking_job(call.blocking_pool(), std::move(render), "render_failed");
    // There are two layers: a failed job ends the save, while a job that finishes with an empty
    // result means no PDF and keeps the HTML.
    if (!pdf) {
      co_return failure("render_failed");
    }
    if (*pdf) {
      // From here content holds the PDF bytes, and the file name stays as suggested.
      content = std::move(**pdf);
      rendered_pdf = true;
    } else {
      // The content is still HTML, so a suggested "report.pdf" must not keep that extension.
      file_name = swap_ext_to_html(file_name);
    }
  }

  // The chosen path, none when the user cancelled.
  // Named: g++ 12 destroys a temporary inside a co_await expression twice.
  std::weak_ptr<framework::Dialogs> dialogs = call.app().plugin<framework::Dialogs>();
  framework::DialogRequest request = save_request(file_name);
  const auto chosen = co_await ask_dialog(std::move(dialogs), std::move(request));
  if (!chosen) {
    co_return failure("save_failed");
  }
  // A cancel is a normal answer, not an error: nothing is written and saved is false.
  if (chosen->paths.empty()) {
    co_return save_result(artifact_id, false, rendered_pdf);
  }
  const fs::path target(chosen->paths.front());
  // A relative path would depend on the process's working directory, so it is refused.
  if (!target.is_absolute()) {
    co_return failure("save_failed");
  }
  // The bytes move into the job, so content must not be read after this line.
  auto write = [target, bytes = std::move(*content)] { return common::write_file_replacing(target, bytes); };
  if (const auto written = co_await run_blocking_job(call.blocking_pool(), std::move(write), "save_failed"); !written) {
    co_return failure("save_failed");
  }

  // Opening or revealing is a courtesy: its failure does not undo the save.
  const std::string& after_save = call.text("afterSave");
  // Any other word means that the file is neither opened nor revealed.
  if (after_save == "open") {
    (void)act_on_file(call.app(), FileAction::Open, target);
  } else if (after_save == "reveal") {
    (void)act_on_file(call.app(), FileAction::Reveal, target);
  }
  // Reached only once the write has succeeded.
  co_return save_result(artifact_id, true, rendered_pdf);
}

}  // namespace talvoro::app::commands
