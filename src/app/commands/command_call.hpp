#pragma once

// What a command body works with: its decoded page arguments, read by key with the accessor of the
// key's declared type; the calling window and the application handle; the managed states it declared
// ("services", "approved", "state"), fetched while decoding; and where its blocking work runs.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "app/commands/command_arguments.hpp"
#include "framework/app_handle.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app {
struct AppServices;
}

namespace talvoro::app::commands {

struct CommandExecutors {
  boost::asio::any_io_executor tasks;          // where the asynchronous commands run
  boost::asio::any_io_executor blocking_pool;  // their database, keychain and file work
};

// The managed states a command may declare besides "services", as their families define them.
struct InjectedStates {
  std::shared_ptr<void> approved;  // `ApprovedAttachmentPaths`
  std::shared_ptr<void> state;     // `TrayPopupState`
};

class CommandCall {
 public:
  CommandCall(std::string_view name, const PageArgs& args, std::vector<ArgValue> values, framework::AppHandle app,
              std::string window_label, std::shared_ptr<AppServices> services, InjectedStates states,
              CommandExecutors executors);

  std::string_view name() const { return name_; }
  const std::string& window_label() const { return window_label_; }
  const framework::AppHandle& app() const { return app_; }
  const boost::asio::any_io_executor& blocking_pool() const { return executors_.blocking_pool; }

  // Only for a command that declares "services" (else this throws, which fails the call).
  AppServices& services() const;
  const std::shared_ptr<AppServices>& shared_services() const { return services_; }
  const InjectedStates& states() const { return states_; }

  // The argument under `key`; asking with another type than the declared one throws.
  const std::string& text(std::string_view key) const;
  const std::optional<std::string>& optional_text(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<std::uint64_t> optional_u64(std::string_view key) const;
  double f64(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  const std::vector<std::string>& text_list(std::string_view key) const;
  const core::UserDictionaryEntryInput& dictionary_entry_input(std::string_view key) const;

 private:
  const ArgValue& value_of(std::string_view key) const;
  template <typename T>
  const T& get(std::string_view key) const;

  std::string_view name_;
  const PageArgs* args_;
  std::vector<ArgValue> values_;
  framework::AppHandle app_;
  std::string window_label_;
  std::shared_ptr<AppServices> services_;
  InjectedStates states_;
  CommandExecutors executors_;
};

// The reply of a command whose work answers nothing but success or its error text: null, or the text.
framework::PageReplyValue null_reply(std::expected<void, std::string> done);

// The decoding failure of a command whose managed state `parameter` is not registered (yet).
std::string state_not_managed(std::string_view parameter, std::string_view command);

// The service bundle for a command that does not declare "services" but reaches a service of the
// process through it; before it is registered, the missing-state text.
std::expected<std::shared_ptr<AppServices>, std::string> registered_services(const CommandCall& call);

// The types under which "approved" and "state" are registered; each is defined by its family.
const std::type_info& approved_attachment_paths_type();
const std::type_info& tray_popup_state_type();

}  // namespace talvoro::app::commands
