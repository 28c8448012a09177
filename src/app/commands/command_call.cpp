/*
 * Gives a command body typed access to its decoded arguments and its services, and builds the
 * common replies and error texts. Each accessor goes through `get`, which finds the value by key
 * with `value_of` and then checks its type. A wrong key, a wrong type or undeclared services is a
 * mistake in the command's own code and throws; a failure of the work or a state not yet
 * registered is returned as text.
 */
#include "app/commands/command_call.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "app/read_model/app_services.hpp"

namespace talvoro::app::commands {

// The name and the argument list are referred to, not copied, so both must outlive the call; the
// rows of the command table, being static, do.
CommandCall::CommandCall(std::string_view name, const PageArgs& args, std::vector<ArgValue> values,
                         framework::AppHandle app, std::string window_label, std::shared_ptr<AppServices> services,
                         InjectedStates states, CommandExecutors executors)
    : name_(name),
      args_(&args),
      values_(std::move(values)),
      app_(std::move(app)),
      window_label_(std::move(window_label)),
      services_(std::move(services)),
      states_(std::move(states)),
      executors_(std::move(executors)) {}

AppServices& CommandCall::services() const {
  if (!services_) {
    throw std::logic_error(fmt::format("command {} did not declare the state `services`", name_));
  }
  return *services_;
}

// Pairs the declared keys with the values by index, which relies on `decode_arguments` keeping the
// declared order. The second bound keeps a shorter value list from being read past its end.
const ArgValue& CommandCall::value_of(std::string_view key) const {
  for (std::size_t i = 0; i < args_->size() && i < values_.size(); ++i) {
    if ((*args_)[i].key == key) {
      return values_[i];
    }
  }
  throw std::logic_error(fmt::format("command {} has no argument `{}`", name_, key));
}

template <typename T>
const T& CommandCall::get(std::string_view key) const {
  // The type must match exactly: `deviceId` is declared `OptionalText`, so `text` throws for it
  // even when a string was sent, and `optional_text` is the one to use.
  const T* value = std::get_if<T>(&value_of(key));
  if (value == nullptr) {
    throw std::logic_error(fmt::format("argument `{}` of command {} read as another type", key, name_));
  }
  return *value;
}

const std::string& CommandCall::text(std::string_view key) const { return get<std::string>(key); }
const std::optional<std::string>& CommandCall::optional_text(std::string_view key) const {
  return get<std::optional<std::string>>(key);
}
std::int64_t CommandCall::i64(std::string_view key) const { return get<std::int64_t>(key); }
std::uint32_t CommandCall::u32(std::string_view key) const { return get<std::uint32_t>(key); }
std::uint64_t CommandCall::u64(std::string_view key) const { return get<std::uint64_t>(key); }
std::optional<std::uint64_t> CommandCall::optional_u64(std::string_view key) const {
  return get<std::optional<std::uint64_t>>(key);
}
double CommandCall::f64(std::string_view key) const { return get<double>(key); }
bool CommandCall::boolean(std::string_view key) const { return get<bool>(key); }
std::optional<bool> CommandCall::optional_boolean(std::string_view key) const {
  return get<std::optional<bool>>(key);
}
const std::vector<std::string>& CommandCall::text_list(std::string_view key) const {
  return get<std::vector<std::string>>(key);
}
const core::UserDictionaryEntryInput& CommandCall::dictionary_entry_input(std::string_view key) const {
  return get<core::UserDictionaryEntryInput>(key);
}

// Success becomes an explicit JSON null, so the page's call still gets a value.
framework::PageReplyValue null_reply(std::expected<void, std::string> done) {
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  return common::json::Json(nullptr);
}

std::string state_not_managed(std::string_view parameter, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`", parameter, command);
}

// Asks the application at the time of the call, so it works for a row without `Services`. The
// shared pointer keeps the bundle alive while the caller holds it.
std::expected<std::shared_ptr<AppServices>, std::string> registered_services(const CommandCall& call) {
  auto services = call.app().try_state<AppServices>();
  if (!services) {
    return std::unexpected(state_not_managed("services", call.name()));
  }
  return services;
}

}  // namespace talvoro::app::commands
