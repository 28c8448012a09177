#pragma once

// Which window may call which framework or plugin operation. Each operation ("window|show",
// "opener|open_url", ...) has a list of grants; a grant names window labels (a label, or a pattern in
// which "*" matches any run of characters) and, for opening URLs, the URL patterns it allows. Only
// pages of the embedded bundle are ever granted anything.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::framework {

// "*" matches any run of characters (none included); every other character matches itself.
class GlobPattern {
 public:
  // Fails on an empty pattern: "empty pattern".
  static std::expected<GlobPattern, std::string> parse(std::string_view text);
  bool matches(std::string_view subject) const;
  const std::string& text() const { return text_; }

 private:
  explicit GlobPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct PermissionGrant {
  std::vector<GlobPattern> windows;
  // Only for operations that open a URL: the URL must match one of these. Empty: no URL is allowed.
  std::vector<GlobPattern> url_scope{};
};

struct PermissionQuery {
  std::string_view operation;
  std::string_view window_label;
  bool local_page = true;
  std::optional<std::string_view> url{};
};

class PermissionTable {
 public:
  void grant(std::string operation, PermissionGrant grant);
  bool allows(const PermissionQuery& query) const;
  // Operations that open a URL check the scope of the grant as well.
  static bool opens_url(std::string_view operation);

 private:
  std::map<std::string, std::vector<PermissionGrant>, std::less<>> grants_;
};

}  // namespace talvoro::framework
