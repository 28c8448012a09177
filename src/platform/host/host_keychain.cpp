/*
 * Keeps values in a map keyed by service and account, next to two maps of scripted failures under
 * the same key. Each public method holds the one mutex for its whole body, so the failure check
 * and the access to the item form a single step. Reads, writes and deletes consult the scripted
 * failures before touching the items.
 */
#include "platform/host/host_keychain.hpp"

namespace talvoro::platform {

// Takes no lock itself: the callers already hold `mutex_`, which is not recursive. The key's
// presence decides, so an empty message still makes the item fail.
std::optional<KeychainError> HostKeychain::failure_for(const KeychainItem& item) const {
  const auto found = failures_.find(Key{item.service, item.account});
  if (found == failures_.end()) {
    return std::nullopt;
  }
  return KeychainError{KeychainErrorKind::Failure, found->second};
}

std::expected<void, KeychainError> HostKeychain::set_password(const KeychainItem& item, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (auto failure = failure_for(item)) {
    return std::unexpected(std::move(*failure));
  }
  // Checked before the store, so a refused write leaves the earlier value in place.
  if (const auto found = write_failures_.find(Key{item.service, item.account}); found != write_failures_.end()) {
    return std::unexpected(KeychainError{KeychainErrorKind::Failure, found->second});
  }
  items_[Key{item.service, item.account}] = std::string(value);
  return {};
}

std::expected<std::string, KeychainError> HostKeychain::get_password(const KeychainItem& item) {
  std::lock_guard lock(mutex_);
  if (auto failure = failure_for(item)) {
    return std::unexpected(std::move(*failure));
  }
  const auto found = items_.find(Key{item.service, item.account});
  if (found == items_.end()) {
    return std::unexpected(KeychainError{KeychainErrorKind::NotFound, "no matching entry found in secure storage"});
  }
  return found->second;
}

std::expected<void, KeychainError> HostKeychain::delete_password(const KeychainItem& item) {
  std::lock_guard lock(mutex_);
  if (auto failure = failure_for(item)) {
    return std::unexpected(std::move(*failure));
  }
  // `erase` returns the number of entries removed, so a second delete of the same item reports
  // NotFound.
  if (items_.erase(Key{item.service, item.account}) == 0) {
    return std::unexpected(KeychainError{KeychainErrorKind::NotFound, "no matching entry found in secure storage"});
  }
  return {};
}

void HostKeychain::fail_item(const std::string& service, const std::string& account, std::string message) {
  std::lock_guard lock(mutex_);
  failures_[Key{service, account}] = std::move(message);
}

void HostKeychain::fail_writes(const std::string& service, const std::string& account, std::string message) {
  std::lock_guard lock(mutex_);
  write_failures_[Key{service, account}] = std::move(message);
}

void HostKeychain::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
  write_failures_.clear();
}

// Bypasses the scripted failures, so a test can see what is stored even while `get_password` fails
// for the item.
std::optional<std::string> HostKeychain::value_of(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto found = items_.find(Key{service, account});
  if (found == items_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::vector<std::string> HostKeychain::accounts(const std::string& service) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // The map sorts by service and then account, which gives the accounts in ascending order.
  for (const auto& [key, value] : items_) {
    if (key.first == service) {
      out.push_back(key.second);
    }
  }
  return out;
}

}  // namespace talvoro::platform
