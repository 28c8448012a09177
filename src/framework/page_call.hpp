#pragma once

// One call from a page: a command name, its arguments (a JSON object, or a raw byte payload), the
// calling web view and the reply channel. The reply is sent once; a second send is ignored, so a call
// can never be answered twice.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"

namespace talvoro::framework {

// Where a page was loaded from. Only pages of the embedded bundle (or of the development server in a
// development build) reach commands and framework operations.
struct PageOrigin {
  enum class Kind { Bundle, DevServer, Remote };
  Kind kind = Kind::Bundle;
  std::string url{};  // the remote or development-server address; empty for the bundle
  bool is_local() const { return kind != Kind::Remote; }
  bool operator==(const PageOrigin&) const = default;
};

struct CallingWebview {
  std::uint64_t page = 0;    // the attached page that made the call
  std::string label;         // the web view's own label
  std::string window_label;  // the window it belongs to; every window holds one web view of its label
  PageOrigin origin{};
};

using PageReplyValue = std::expected<common::json::Json, std::string>;

class PageReply {
 public:
  using Sink = std::function<void(PageReplyValue)>;
  PageReply() = default;
  explicit PageReply(Sink sink);

  // True for the first send only.
  bool send(PageReplyValue value) const;
  bool ok(common::json::Json value) const { return send(std::move(value)); }
  bool error(std::string text) const { return send(std::unexpected(std::move(text))); }
  bool sent() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using PageArguments = std::variant<common::json::Json, std::vector<std::uint8_t>>;

struct PageCall {
  std::string command;
  PageArguments arguments = common::json::Json::object();
  CallingWebview caller{};
  PageReply reply{};
};

class AppHandle;

// The application's command handler, called on the main thread with the application the call came
// to: answers true when it took the call (and will reply), false for a name it does not know, which
// the framework then fails with "Command {} not found".
using CommandHandler = std::function<bool(const AppHandle& app, PageCall& call)>;

}  // namespace talvoro::framework
