#include "common/json_record.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace talvoro::common::json {
namespace {

struct DuplicateField {
  std::string_view name;  // points into the caller's field list, not into the parsed text
};

// The library's own message quotes the text it choked on, so only its kind is kept.
std::string_view syntax_error_kind(const Json::parse_error& error) {
  const std::string_view what = error.what();
  if (what.find("unexpected end of input") != std::string_view::npos) {
    return "unexpected end of input";
  }
  if (what.find("UTF-8") != std::string_view::npos) {
    return "invalid UTF-8";
  }
  return "syntax error";
}

}  // namespace

std::expected<Json, std::string> parse_record(std::string_view text, std::span<const std::string_view> fields) {
  std::set<std::string_view> seen;
  auto watch_fields = [&seen, fields](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      const auto known = std::find(fields.begin(), fields.end(), key);
      if (known != fields.end() && !seen.insert(*known).second) {
        throw DuplicateField{*known};
      }
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), watch_fields);
  } catch (const DuplicateField& duplicate) {
    return std::unexpected(duplicate_field(duplicate.name));
  } catch (const Json::parse_error& error) {
    return std::unexpected(fmt::format("{} at byte {}", syntax_error_kind(error), error.byte));
  } catch (const Json::exception&) {
    return std::unexpected(std::string("unreadable JSON"));
  }
}

}  // namespace talvoro::common::json
