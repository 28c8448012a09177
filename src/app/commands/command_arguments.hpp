#pragma once

// The page arguments of a command: each is looked up by its camelCase key in the page's argument
// object and read as its declared type. Numbers are never rounded or clamped: a fraction (1.0
// included, since JSON keeps it a float), a negative value for an unsigned type or a value out of
// range is an error. An absent optional argument and null are the same.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "core/domain_models/user_dictionary_entry.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

enum class ArgType : std::uint8_t {
  Text,
  OptionalText,
  I64,
  U32,
  U64,
  OptionalU64,
  F64,
  Bool,
  OptionalBool,
  TextList,
  DictionaryEntryInput,  // `UserDictionaryEntryInput`: an object, or an array of its fields in order
  MainWindowAction,      // "open_settings" or "check_update", kept as that word
};

struct PageArg {
  std::string_view key;
  ArgType type = ArgType::Text;
};

// A command's page arguments in declared order (at most eight).
class PageArgs {
 public:
  static constexpr std::size_t kMax = 8;
  constexpr PageArgs() = default;
  constexpr PageArgs(std::initializer_list<PageArg> args) {
    for (const PageArg& arg : args) {
      args_[count_++] = arg;
    }
  }
  constexpr std::size_t size() const { return count_; }
  constexpr const PageArg& operator[](std::size_t index) const { return args_[index]; }
  constexpr const PageArg* begin() const { return args_.data(); }
  constexpr const PageArg* end() const { return args_.data() + count_; }

 private:
  std::array<PageArg, kMax> args_{};
  std::size_t count_ = 0;
};

// One decoded argument; the alternative follows from its `ArgType` (a `MainWindowAction` is its word).
using ArgValue = std::variant<std::string, std::optional<std::string>, std::int64_t, std::uint32_t, std::uint64_t,
                              std::optional<std::uint64_t>, double, bool, std::optional<bool>,
                              std::vector<std::string>, core::UserDictionaryEntryInput>;

// Reads every argument of `args`, stopping at the first failure, whose text is
// "invalid args `{key}` for command `{command}`: {detail}".
std::expected<std::vector<ArgValue>, std::string> decode_arguments(std::string_view command, const PageArgs& args,
                                                                   const framework::PageArguments& arguments);

}  // namespace talvoro::app::commands
