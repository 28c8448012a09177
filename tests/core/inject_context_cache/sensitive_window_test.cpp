#include "core/inject_context_cache/sensitive_window.hpp"

#include <string>

#include <gtest/gtest.h>

namespace talvoro::core {
namespace {

TEST(SensitiveWindow, RecognisesSecretHoldingApplicationsAndWindows) {
  struct Case {
    std::string identity;
    std::string title;
    bool sensitive;
  };
  const Case cases[] = {
      {"1password.exe", "", true},
      {"bitwarden", "", true},
      {"my-password-vault", "", true},     // needle after a non-alphanumeric byte
      {"mypassword", "", false},           // needle inside a word
      {"xpassword password", "", true},    // a later occurrence at a word start counts
      {"系统密码管理", "", true},          // non-ASCII needle anywhere
      {"钥匙串访问", "", true},
      {"tunnelblick", "", true},
      {"notes", "Sign In to your account", true},
      {"notes", "验证码", true},
      {"browser", "New Incognito Tab", true},
      {"notes", "Meeting notes", false},
      {"Bitwarden", "", false},  // the identity is compared as given
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_sensitive_window(c.identity, c.title), c.sensitive) << c.identity << " / " << c.title;
  }
}

}  // namespace
}  // namespace talvoro::core
