#include "app/commands/attachment_commands.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/commands/approved_attachment_paths.hpp"
#include "app/commands/blocking_job.hpp"
#include "app/commands/context_files.hpp"
#include "app/commands/dialog_wait.hpp"
#include "common/async_runtime/join_handle.hpp"
#include "common/utf8.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;

constexpr std::size_t kMaxPickedFiles = 5;

ApprovedAttachmentPaths& approved_of(const CommandCall& call) {
  return *std::static_pointer_cast<ApprovedAttachmentPaths>(call.states().approved);
}

framework::DialogRequest open_request() {
  framework::DialogRequest request;
  request.kind = framework::DialogRequest::Kind::Open;
  request.multiple = true;
  request.filter_name = "Vuzo 支持的文件";
  request.extensions = {"md", "txt", "pdf", "xlsx", "pptx", "docx"};
  return request;
}

// The dialog's entries that are file paths in UTF-8; an address or a path in another encoding is dropped.
std::vector<std::string> picked_paths(const std::vector<std::string>& entries) {
  std::vector<std::string> paths;
  for (const std::string& entry : entries) {
    if (entry.starts_with('/') && common::utf8::is_valid(entry)) {
      paths.push_back(entry);
    }
  }
  return paths;
}

// The user's answer to the open dialog. A wait that ends abnormally (the dialog could not be asked, the
// wait was cancelled or threw) fails as the dialog's job would: "pick_files join failed: {why}".
boost::asio::awaitable<std::expected<framework::DialogAnswer, std::string>> ask_open_dialog(
    const framework::AppHandle& app) {
  std::string failure;
  try {
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    std::weak_ptr<framework::Dialogs> dialogs = app.plugin<framework::Dialogs>();
    framework::DialogRequest request = open_request();
    auto chosen = co_await ask_dialog(std::move(dialogs), std::move(request));
    if (chosen) {
      co_return std::move(chosen);
    }
    failure = std::move(chosen.error());
  } catch (...) {
    failure = common::describe_task_failure(std::current_exception()).text;
  }
  co_return std::unexpected(fmt::format("pick_files join failed: {}", failure));
}

}  // namespace

boost::asio::awaitable<framework::PageReplyValue> pick_files(CommandCall call) {
  auto chosen = co_await ask_open_dialog(call.app());
  if (!chosen) {
    co_return std::unexpected(std::move(chosen.error()));
  }
  std::vector<std::string> paths = picked_paths(chosen->paths);
  if (paths.size() > kMaxPickedFiles) {
    spdlog::warn("pick_files: user selected {} files; truncating to cap {} (GOALS §8 Q4-1)", paths.size(),
                 kMaxPickedFiles);
    paths.resize(kMaxPickedFiles);
  }
  approved_of(call).approve_paths(paths);
  co_return Json(paths);
}

boost::asio::awaitable<framework::PageReplyValue> read_context_files(CommandCall call) {
  auto read = [paths = call.text_list("paths"), approved = approved_of(call).snapshot()] {
    return read_approved_context_files(paths, approved);
  };
  auto files = co_await run_blocking_job(call.blocking_pool(), std::move(read), "read_context_files join failed");
  if (!files) {
    co_return std::unexpected(std::move(files.error()));
  }
  Json reply = Json::array();
  for (const ContextFileUploadDto& file : *files) {
    reply.push_back(to_json(file));
  }
  co_return reply;
}

}  // namespace talvoro::app::commands
