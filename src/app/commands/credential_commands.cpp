/*
 * Turns each page command into one keychain operation: the arguments are taken out of the call,
 * captured by value in a lambda, and handed to with_keychain, which waits for the lock and runs
 * the lambda on the blocking pool. The commands for authorisation values first pass region and
 * name through auth_value_key_name, so a refused name is answered without waiting for the lock.
 * Those values are written, read and removed through the chunked calls, while free-form
 * credentials use the plain ones.
 */
#include "app/commands/credential_commands.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "app/commands/blocking_job.hpp"
#include "app/read_model/app_services.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;

// The error text in auth_value_key_name spells these out as well, so a new region has to be added
// in both places.
constexpr std::array<std::string_view, 2> kAuthRegions{"intl", "cn"};
// Counted in bytes, which equals characters here because is_auth_name_byte admits ASCII only.
constexpr std::size_t kMaxAuthNameBytes = 200;

// Plain range tests do not depend on the locale, and the bytes of a multi-byte UTF-8 character all
// fail them.
bool is_auth_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Runs `operation` on the credential manager as one blocking job while holding the keychain lock, so
// that no two keychain accesses of the application overlap. The lock is released whatever happens.
template <typename Operation>
boost::asio::awaitable<framework::PageReplyValue> with_keychain(const CommandCall& call, Operation operation) {
  const AppServices& services = call.services();
  if (!services.credentials || !services.credential_lock) {
    co_return std::unexpected(std::string("credential store unavailable"));
  }
  // The permit has to stay a named local: it lives in the coroutine frame across the await of the
  // job below, whereas a temporary would give the lock back before the job ran.
  auto permit = co_await services.credential_lock->acquire();
  if (!permit) {
    co_return std::unexpected(std::string("credential lock closed"));
  }
  // The job captures the credentials pointer and the operation by value, so it refers to nothing
  // in this coroutine's frame.
  auto job = [credentials = services.credentials, operation = std::move(operation)] {
    return operation(*credentials);
  };
  auto done = co_await run_blocking_job(call.blocking_pool(), std::move(job), "keychain job failed");
  if (!done) {
    co_return std::unexpected(std::move(done.error()));
  }
  co_return std::move(*done);
}

}  // namespace

// Region "cn" and name "a_b" give "auth_cn_a_b". Neither region contains an underscore, so
// different pairs cannot produce the same key even though names may contain one. The region is
// checked first, so its error wins when both arguments are bad.
std::expected<std::string, std::string> auth_value_key_name(std::string_view region, std::string_view name) {
  if (std::ranges::find(kAuthRegions, region) == kAuthRegions.end()) {
    return std::unexpected(std::string("invalid auth region; expected one of: intl, cn"));
  }
  if (name.empty() || name.size() > kMaxAuthNameBytes || !std::ranges::all_of(name, is_auth_name_byte)) {
    return std::unexpected(std::string("invalid auth value name; expected 1..=200 chars of [A-Za-z0-9._-]"));
  }
  return fmt::format("auth_{}_{}", region, name);
}

boost::asio::awaitable<framework::PageReplyValue> store_credential(CommandCall call) {
  auto store = [key = call.text("key"), secret = call.text("secret")](const platform::CredentialManager& credentials) {
    return null_reply(credentials.store_blocking(key, secret));
  };
  co_return co_await with_keychain(call, std::move(store));
}

// The lookup fetches the entry, but only whether it had a value leaves the job, so the page never
// receives the secret.
boost::asio::awaitable<framework::PageReplyValue> has_credential(CommandCall call) {
  auto probe = [key = call.text("key")](const platform::CredentialManager& credentials) {
    return Json(credentials.retrieve_blocking(key).has_value());
  };
  co_return co_await with_keychain(call, std::move(probe));
}

boost::asio::awaitable<framework::PageReplyValue> delete_credential(CommandCall call) {
  auto remove = [key = call.text("key")](const platform::CredentialManager& credentials) {
    return null_reply(credentials.delete_blocking(key));
  };
  co_return co_await with_keychain(call, std::move(remove));
}

boost::asio::awaitable<framework::PageReplyValue> store_auth_value(CommandCall call) {
  auto key = auth_value_key_name(call.text("region"), call.text("name"));
  if (!key) {
    co_return std::unexpected(std::move(key.error()));
  }
  auto store = [key = std::move(*key), value = call.text("value")](const platform::CredentialManager& credentials) {
    return null_reply(credentials.store_chunked_blocking(key, value));
  };
  co_return co_await with_keychain(call, std::move(store));
}

boost::asio::awaitable<framework::PageReplyValue> get_auth_value(CommandCall call) {
  auto key = auth_value_key_name(call.text("region"), call.text("name"));
  if (!key) {
    co_return std::unexpected(std::move(key.error()));
  }
  auto read = [key = std::move(*key)](const platform::CredentialManager& credentials) {
    return common::json::optional_json(credentials.retrieve_chunked_blocking(key));
  };
  co_return co_await with_keychain(call, std::move(read));
}

boost::asio::awaitable<framework::PageReplyValue> has_auth_value(CommandCall call) {
  auto key = auth_value_key_name(call.text("region"), call.text("name"));
  if (!key) {
    co_return std::unexpected(std::move(key.error()));
  }
  // Only the count item under the key itself, read as a plain item.
  auto probe = [key = std::move(*key)](const platform::CredentialManager& credentials) {
    return Json(credentials.retrieve_blocking(key).has_value());
  };
  co_return co_await with_keychain(call, std::move(probe));
}

boost::asio::awaitable<framework::PageReplyValue> remove_auth_value(CommandCall call) {
  auto key = auth_value_key_name(call.text("region"), call.text("name"));
  if (!key) {
    co_return std::unexpected(std::move(key.error()));
  }
  // The pieces need the chunked delete: a plain one addresses only the item under the key itself,
  // which holds the count.
  auto remove = [key = std::move(*key)](const platform::CredentialManager& credentials) {
    return null_reply(credentials.delete_chunked_blocking(key));
  };
  co_return co_await with_keychain(call, std::move(remove));
}

}  // namespace talvoro::app::commands
