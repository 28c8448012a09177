#pragma once

// The system keychain as this program uses it: generic-password items named by service and account,
// holding UTF-8 text. A missing item is told apart from every other failure. Backends: the in-process
// model in platform/host (used here and in tests); a macOS build puts the system keychain behind it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace talvoro::platform {

enum class KeychainErrorKind : std::uint8_t { NotFound, Failure };

struct KeychainError {
  KeychainErrorKind kind;
  std::string message;  // the keychain's own description; never holds an item's value
};

// One item's name. `open` refuses names no keychain can hold (an empty service or account).
struct KeychainItem {
  std::string service;
  std::string account;

  static std::expected<KeychainItem, std::string> open(std::string_view service, std::string_view account);
};

class Keychain {
 public:
  virtual ~Keychain() = default;

  // Creates the item or replaces its value.
  virtual std::expected<void, KeychainError> set_password(const KeychainItem& item, std::string_view value) = 0;
  virtual std::expected<std::string, KeychainError> get_password(const KeychainItem& item) = 0;
  virtual std::expected<void, KeychainError> delete_password(const KeychainItem& item) = 0;
};

}  // namespace talvoro::platform
