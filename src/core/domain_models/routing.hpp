#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enum_words.hpp"

namespace talvoro::core {

// Routing domain of a target application. Log lines print the variant names.
enum class Domain : std::uint8_t { Code, CustomerService, Creative, General };

// What the user is writing in the target application.
enum class Scene : std::uint8_t { ChatReply, Document, Command, PlainInput };

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::Domain> {
  static constexpr std::array<std::string_view, 4> words{"code", "customer_service", "creative", "general"};
  static constexpr std::array<std::string_view, 4> names{"Code", "CustomerService", "Creative", "General"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::Scene> {
  static constexpr std::array<std::string_view, 4> words{"chat_reply", "document", "command", "plain_input"};
  static constexpr std::array<std::string_view, 4> names{"ChatReply", "Document", "Command", "PlainInput"};
};
