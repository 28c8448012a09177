#pragma once

// What one application holds, shared by every handle to it. Internal to the framework.

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/context.hpp"
#include "framework/main_thread_queue.hpp"
#include "framework/page_call.hpp"
#include "framework/plugin.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"

namespace talvoro::framework {

struct Window::Shared {
  std::string label;
  mutable std::mutex mutex;
  WindowSnapshot state;
};

struct AttachedPage {
  PageId id = 0;
  std::string window_label;
  PageOrigin origin;
  std::set<std::string, std::less<>> listened;
  AppHandle::PageSink sink;
};

struct InjectedFailure {
  std::optional<std::string> operation;
  std::string error;
};

struct Tray {
  TrayOptions options;
};

// A listener with the deliveries in progress, so that `unlisten` can wait for them.
class ListenerEntry;
using ListenerMap = std::map<ListenerId, std::shared_ptr<ListenerEntry>>;

struct AppState {
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<Window::Shared>, std::less<>> windows;
  // Shared so that delivery runs on a snapshot, outside the lock: a listener may emit in turn.
  std::shared_ptr<const ListenerMap> listeners = std::make_shared<const ListenerMap>();
  ListenerId next_listener = 1;

  std::map<std::type_index, std::shared_ptr<void>> managed;
  std::map<PageId, std::shared_ptr<AttachedPage>> pages;
  PageId next_page = 1;
  std::vector<std::shared_ptr<Plugin>> plugins;
  std::map<std::string, std::shared_ptr<Tray>, std::less<>> trays;
  std::vector<Monitor> monitors{Monitor{"headless", 2880, 1800, 2.0, {}}};
  std::deque<InjectedFailure> injected_failures;

  std::shared_ptr<const Context> context;
  WindowEventHandler window_event_handler;
  CommandHandler command_handler;

  MainThreadQueue main_queue;
  std::atomic<std::thread::id> main_thread{};
  std::atomic<int> exit_code{0};
  std::atomic<bool> restart_requested{false};
  std::filesystem::path restart_program;  // guarded by `mutex`; empty: this executable

  // The failure injected for `operation` (or for any operation), taken out; none when nothing waits.
  std::optional<std::string> take_injected_failure(std::string_view operation);
};

// Delivers a window event to the window-event handler; on the main thread.
void dispatch_window_event(const AppHandle& app, const Window& window, const WindowEvent& event);
// Handles a page call on the main thread: the remote-page refusal, the framework's operations with
// their permission check, then the application's command handler and "Command {} not found".
void dispatch_page_call(const AppHandle& app, PageCall call);

}  // namespace talvoro::framework
