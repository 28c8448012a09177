#pragma once

// The page commands: every name the pages may call, with its page arguments (key and type, in
// declared order), the managed states it is given, the windows it admits and its body. This table is
// the contract between the pages and the back end; the dispatcher only reads it.
//
// A synchronous body runs on the main thread inside the dispatcher; an asynchronous one runs as a task
// of its own and may wait (its blocking work goes to the blocking pool, window work to the main
// thread). A body answers the reply; it never sends it itself.

#include <cstdint>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/commands/caller_rules.hpp"
#include "app/commands/command_arguments.hpp"
#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

using SyncBody = framework::PageReplyValue (*)(CommandCall& call);
using AsyncBody = boost::asio::awaitable<framework::PageReplyValue> (*)(CommandCall call);

enum class Runs : std::uint8_t {
  Sync,
  Async,
  SyncWithoutReply,  // the process restarts; the page's call never settles
};

// The arguments the back end supplies itself. The window and the application are always there;
// the three states are looked up while decoding and fail the call when they are not registered.
enum class Injected : std::uint8_t { None = 0, Window = 1, App = 2, Services = 4, Approved = 8, State = 16 };

constexpr Injected operator|(Injected a, Injected b) {
  return static_cast<Injected>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has(Injected set, Injected one) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(one)) != 0;
}

struct CommandRow {
  std::string_view name;
  Runs runs = Runs::Sync;
  PageArgs args{};
  Injected injected = Injected::None;
  CallerRule caller = CallerRule::Any;
  SyncBody sync_body = nullptr;    // for Sync and SyncWithoutReply
  AsyncBody async_body = nullptr;  // for Async
};

// All rows, sorted by name.
std::span<const CommandRow> command_table();

// The row of exactly this name (byte for byte), or null. Allocates nothing.
const CommandRow* find_command(std::string_view name);

}  // namespace talvoro::app::commands
