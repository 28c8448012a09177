#pragma once

// Native dialogs: messages, confirmations, and file choosers for opening and saving. A dialog waits
// until the desktop answers it (in the headless backend, the bridge does); the answer goes to the
// callback given when it was asked. Pages reach them as "plugin:dialog|message", "|ask", "|open",
// "|save". When the event loop has ended, every open dialog is answered as cancelled, and so is any
// asked later: nobody is left waiting for an answer that can no longer come.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace talvoro::framework {

struct DialogRequest {
  enum class Kind { Message, Confirm, Open, Save };
  Kind kind = Kind::Message;
  std::string title{};
  std::string message{};
  bool multiple = false;   // Open: several files
  bool directory = false;  // Open: folders
  std::string filter_name{};  // Open and Save: the label of the one filter of `extensions`
  std::vector<std::string> extensions{};
  std::string default_name{};  // Save: the file name proposed
};

struct DialogAnswer {
  bool confirmed = false;             // Message and Confirm: the accepting button
  std::vector<std::string> paths{};   // Open and Save; empty when cancelled
};

struct PendingDialog {
  std::uint64_t id = 0;
  DialogRequest request;
};

class Dialogs final : public Plugin {
 public:
  using Callback = std::function<void(const DialogAnswer& answer)>;

  std::string_view name() const override { return "dialog"; }
  bool handle_operation(const AppHandle& app, std::string_view operation, const common::json::Json& args,
                        const CallingWebview& caller, const PageReply& reply) override;

  // Answers every open dialog as cancelled.
  void stop() override;

  std::uint64_t ask(DialogRequest request, Callback callback);
  std::vector<PendingDialog> pending() const;
  // Answers the dialog `id` (none: the oldest). Fails when no such dialog waits.
  std::expected<void, std::string> answer(std::optional<std::uint64_t> id, DialogAnswer answer);

 private:
  struct Waiting {
    DialogRequest request;
    Callback callback;
  };
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Waiting> waiting_;
  std::uint64_t next_id_ = 1;
  bool stopped_ = false;
};

}  // namespace talvoro::framework
