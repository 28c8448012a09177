/*
 * Keeps a table of unanswered dialogs and gives each callback one answer. ask() files a request
 * under a fresh id; answer() or stop() takes it out under the mutex and runs the callback after
 * releasing it, so a callback may call back into this class. Page operations take the same path,
 * with a callback that turns the answer into the page's reply.
 */
#include "framework/plugins/dialogs.hpp"

#include <fmt/format.h>

#include "common/log.hpp"

namespace talvoro::framework {
namespace {

using common::json::Json;

std::optional<DialogRequest::Kind> kind_of(std::string_view operation) {
  if (operation == "message") return DialogRequest::Kind::Message;
  if (operation == "ask" || operation == "confirm") return DialogRequest::Kind::Confirm;
  if (operation == "open") return DialogRequest::Kind::Open;
  if (operation == "save") return DialogRequest::Kind::Save;
  return std::nullopt;
}

std::string text_of(const Json& args, std::string_view key) {
  const auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Json page_answer(const DialogRequest& request, const DialogAnswer& answer) {
  switch (request.kind) {
    case DialogRequest::Kind::Message:
    case DialogRequest::Kind::Confirm:
      return answer.confirmed;
    case DialogRequest::Kind::Open:
      if (answer.paths.empty()) return nullptr;
      // The page's request decides the shape, not the number of files: with `multiple` a single
      // choice arrives as ["/a"], without it as "/a". A cancelled chooser gives null in both
      // cases.
      return request.multiple ? Json(answer.paths) : Json(answer.paths.front());
    case DialogRequest::Kind::Save:
      return answer.paths.empty() ? Json(nullptr) : Json(answer.paths.front());
  }
  return nullptr;
}

}  // namespace

std::uint64_t Dialogs::ask(DialogRequest request, Callback callback) {
  std::unique_lock lock(mutex_);
  const std::uint64_t id = next_id_++;
  if (!stopped_) {
    waiting_.emplace(id, Waiting{std::move(request), std::move(callback)});
    return id;
  }
  // After stop() the callback runs at once on the caller's thread, before ask() has returned the
  // id. The lock is released first because the callback may ask again.
  lock.unlock();
  if (callback) {
    callback(DialogAnswer{});
  }
  return id;
}

void Dialogs::stop() {
  std::map<std::uint64_t, Waiting> open;
  {
    std::lock_guard lock(mutex_);
    // The flag is set and the table emptied under one lock, so a concurrent ask() either is in the
    // swapped map or sees the flag; no dialog falls between.
    stopped_ = true;
    open.swap(waiting_);
  }
  if (!open.empty()) {
    common::log::write("[dialog] open dialogs answered as cancelled at shutdown: {}", open.size());
  }
  for (auto& [id, waiting] : open) {
    if (waiting.callback) {
      waiting.callback(DialogAnswer{});
    }
  }
}

std::vector<PendingDialog> Dialogs::pending() const {
  std::lock_guard lock(mutex_);
  std::vector<PendingDialog> out;
  for (const auto& [id, waiting] : waiting_) {
    out.push_back(PendingDialog{id, waiting.request});
  }
  return out;
}

std::expected<void, std::string> Dialogs::answer(std::optional<std::uint64_t> id, DialogAnswer answer) {
  Callback callback;
  {
    std::lock_guard lock(mutex_);
    // Ids count up from 1 and the map is ordered by them, so begin() is the oldest dialog. In an
    // empty map it equals end() and fails below.
    const auto found = id ? waiting_.find(*id) : waiting_.begin();
    if (found == waiting_.end()) {
      return std::unexpected(id ? fmt::format("no dialog {} is open", *id) : std::string("no dialog is open"));
    }
    callback = std::move(found->second.callback);
    // The entry goes before its callback runs, so a second answer to the same id fails instead of
    // calling back twice.
    waiting_.erase(found);
  }
  if (callback) {
    callback(answer);
  }
  return {};
}

bool Dialogs::handle_operation(const AppHandle&, std::string_view operation, const Json& args, const CallingWebview&,
                               const PageReply& reply) {
  const auto kind = kind_of(operation);
  if (!kind) {
    return false;
  }
  DialogRequest request{*kind, text_of(args, "title"), text_of(args, "message")};
  if (const auto multiple = args.find("multiple"); multiple != args.end() && multiple->is_boolean()) {
    request.multiple = multiple->get<bool>();
  }
  if (const auto directory = args.find("directory"); directory != args.end() && directory->is_boolean()) {
    request.directory = directory->get<bool>();
  }
  // The request is moved into ask(), so the callback keeps its own copy to shape the answer. The
  // captured reply keeps the channel alive until then.
  const DialogRequest asked = request;
  ask(std::move(request), [asked, reply](const DialogAnswer& answer) { reply.ok(page_answer(asked, answer)); });
  return true;
}

}  // namespace talvoro::framework
