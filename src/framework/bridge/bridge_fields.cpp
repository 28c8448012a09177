#include "framework/bridge/bridge_fields.hpp"

#include <fmt/format.h>

namespace talvoro::framework {

using common::json::Json;

std::expected<std::string, std::string> text_field(const Json& request, std::string_view key) {
  const auto found = request.find(key);
  if (found == request.end() || !found->is_string()) {
    return std::unexpected(fmt::format("`{}` must be a text", key));
  }
  return found->get<std::string>();
}

std::expected<std::uint64_t, std::string> number_field(const Json& request, std::string_view key) {
  const auto found = request.find(key);
  if (found == request.end() || !found->is_number_unsigned()) {
    return std::unexpected(fmt::format("`{}` must be a non-negative integer", key));
  }
  return found->get<std::uint64_t>();
}

std::vector<std::string> texts_field(const Json& request, std::string_view key) {
  std::vector<std::string> out;
  if (const auto found = request.find(key); found != request.end() && found->is_array()) {
    for (const auto& item : *found) {
      if (item.is_string()) {
        out.push_back(item.get<std::string>());
      }
    }
  }
  return out;
}

std::expected<std::vector<Monitor>, std::string> monitors_field(const Json& request, std::string_view key) {
  std::vector<Monitor> monitors;
  const auto found = request.find(key);
  if (found == request.end()) {
    return monitors;
  }
  try {
    for (const auto& screen : found->get_ref<const Json::array_t&>()) {
      monitors.push_back(Monitor{screen.value("name", std::string()), screen.at("width").get<std::uint32_t>(),
                                 screen.at("height").get<std::uint32_t>(), screen.value("scale", 1.0),
                                 LogicalPosition{screen.value("x", 0.0), screen.value("y", 0.0)}});
    }
  } catch (const Json::exception&) {
    return std::unexpected(fmt::format("`{}` must be a list of monitors", key));
  }
  return monitors;
}

}  // namespace talvoro::framework
