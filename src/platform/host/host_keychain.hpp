#pragma once

// The in-process model of the desktop's keychain: items live in memory only, never in a file. Tests
// read what the code stored and make single items fail the way a locked or damaged item would.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/keychain/keychain.hpp"

namespace talvoro::platform {

class HostKeychain final : public Keychain {
 public:
  std::expected<void, KeychainError> set_password(const KeychainItem& item, std::string_view value) override;
  std::expected<std::string, KeychainError> get_password(const KeychainItem& item) override;
  std::expected<void, KeychainError> delete_password(const KeychainItem& item) override;

  // Every later operation on this item fails with `message` until `clear_failures`.
  void fail_item(const std::string& service, const std::string& account, std::string message);
  // Only setting the item's value fails (a full or read-only keychain); reads and deletes work.
  void fail_writes(const std::string& service, const std::string& account, std::string message);
  void clear_failures();

  std::optional<std::string> value_of(const std::string& service, const std::string& account) const;
  // Accounts of `service` that hold an item, in order.
  std::vector<std::string> accounts(const std::string& service) const;

 private:
  using Key = std::pair<std::string, std::string>;

  std::optional<KeychainError> failure_for(const KeychainItem& item) const;

  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  std::map<Key, std::string> failures_;
  std::map<Key, std::string> write_failures_;
};

}  // namespace talvoro::platform
