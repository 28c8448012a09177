/*
 * Turns shortcut text into a modifier bit set plus one key code name, and back. The parser cuts
 * the text at each plus sign, trims and lower-cases every part, and tries it first as a modifier,
 * then as a key. Modifiers must come before the key and exactly one key is required. Since aliases
 * collapse into one bit or code while parsing, texts that differ only in spelling compare equal
 * afterwards.
 */
#include "framework/global_shortcut/shortcut.hpp"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace talvoro::framework {
namespace {

// Changes only the ASCII letters, independent of the locale; other bytes pass through and then
// match no name.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Several names share a bit, and "commandorcontrol" always means super here, never control. The
// word must already be lower-cased.
std::optional<std::uint8_t> modifier_of(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 12> kModifiers{{
      {"shift", Shortcut::kShift},     {"ctrl", Shortcut::kControl},  {"control", Shortcut::kControl},
      {"alt", Shortcut::kAlt},         {"option", Shortcut::kAlt},    {"super", Shortcut::kSuper},
      {"cmd", Shortcut::kSuper},       {"command", Shortcut::kSuper}, {"meta", Shortcut::kSuper},
      {"commandorcontrol", Shortcut::kSuper}, {"cmdorctrl", Shortcut::kSuper}, {"win", Shortcut::kSuper},
  }};
  for (const auto& [name, bit] : kModifiers) {
    if (word == name) {
      return bit;
    }
  }
  return std::nullopt;
}

// Named keys with their code names; lower-cased aliases first.
std::optional<std::string> named_key(std::string_view word) {
  // Code names must also appear here in lower case, or the printed form would not parse again:
  // "ArrowUp" is looked up as "arrowup". The plus sign cannot be a key of its own because it
  // separates the parts.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kNamed{{
      {"enter", "Enter"},         {"return", "Enter"},         {"space", "Space"},
      {"tab", "Tab"},             {"escape", "Escape"},        {"esc", "Escape"},
      {"backspace", "Backspace"}, {"delete", "Delete"},        {"del", "Delete"},
      {"insert", "Insert"},       {"home", "Home"},            {"end", "End"},
      {"pageup", "PageUp"},       {"pagedown", "PageDown"},    {"arrowup", "ArrowUp"},
      {"up", "ArrowUp"},          {"arrowdown", "ArrowDown"},  {"down", "ArrowDown"},
      {"arrowleft", "ArrowLeft"}, {"left", "ArrowLeft"},       {"arrowright", "ArrowRight"},
      {"right", "ArrowRight"},    {"minus", "Minus"},          {"-", "Minus"},
      {"equal", "Equal"},         {"=", "Equal"},              {"comma", "Comma"},
      {",", "Comma"},             {"period", "Period"},        {".", "Period"},
      {"slash", "Slash"},         {"/", "Slash"},              {"semicolon", "Semicolon"},
      {";", "Semicolon"},         {"backquote", "Backquote"},  {"`", "Backquote"},
  }};
  for (const auto& [alias, code] : kNamed) {
    if (word == alias) {
      return std::string(code);
    }
  }
  // A bare letter and its code name meet in the same result: "z" and "keyz" both give "KeyZ".
  // Digits work alike, "1" and "digit1" giving "Digit1".
  if (word.size() == 1 && word[0] >= 'a' && word[0] <= 'z') {
    return fmt::format("Key{}", static_cast<char>(word[0] - 'a' + 'A'));
  }
  if (word.size() == 4 && word.starts_with("key") && word[3] >= 'a' && word[3] <= 'z') {
    return fmt::format("Key{}", static_cast<char>(word[3] - 'a' + 'A'));
  }
  if (word.size() == 1 && word[0] >= '0' && word[0] <= '9') {
    return fmt::format("Digit{}", word[0]);
  }
  if (word.size() == 6 && word.starts_with("digit") && word[5] >= '0' && word[5] <= '9') {
    return fmt::format("Digit{}", word[5]);
  }
  // A lone "f" was already taken as a letter above, so at least one digit is expected here.
  if (word.size() >= 2 && word.size() <= 3 && word[0] == 'f') {
    int number = 0;
    for (char c : word.substr(1)) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      number = number * 10 + (c - '0');
    }
    // The check on the first digit refuses a leading zero, so each function key has one spelling:
    // "f5" gives "F5", while "f05" and "f25" are unknown.
    if (number >= 1 && number <= 24 && word[1] != '0') {
      return fmt::format("F{}", number);
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  if (trim(text).empty()) {
    return std::unexpected(std::string("empty shortcut"));
  }
  Shortcut shortcut;
  bool have_key = false;
  std::size_t start = 0;
  // The bound includes the end of the text so that a trailing plus is noticed. For "ctrl+" the
  // plus is at 4, start becomes 5, which equals the size, and the next part is empty and refused.
  // After a last part without a plus, start is size + 1 and the loop ends.
  while (start <= text.size()) {
    const std::size_t plus = text.find('+', start);
    const std::string_view token = trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    start = plus == std::string_view::npos ? text.size() + 1 : plus + 1;
    if (token.empty()) {
      return std::unexpected(fmt::format("empty part in shortcut \"{}\"", text));
    }
    const std::string word = lower(token);
    if (const auto bit = modifier_of(word)) {
      if (have_key) {
        return std::unexpected(fmt::format("modifier {} after the key in shortcut \"{}\"", token, text));
      }
      // Repeating a modifier, as in "ctrl+control+a", sets the same bit again and is accepted.
      shortcut.modifiers |= *bit;
      continue;
    }
    if (have_key) {
      return std::unexpected(fmt::format("more than one key in shortcut \"{}\"", text));
    }
    auto code = named_key(word);
    if (!code) {
      return std::unexpected(fmt::format("unknown key \"{}\"", token));
    }
    shortcut.code = std::move(*code);
    have_key = true;
  }
  if (!have_key) {
    return std::unexpected(fmt::format("no key in shortcut \"{}\"", text));
  }
  return shortcut;
}

// Walks the bits in a fixed order, so the order typed is lost: "ctrl+shift+z" has modifiers 2 | 1
// = 3 and prints as "shift+control+KeyZ".
std::string to_string(const Shortcut& shortcut) {
  std::string out;
  static constexpr std::array<std::pair<std::uint8_t, std::string_view>, 4> kOrder{{
      {Shortcut::kShift, "shift"}, {Shortcut::kControl, "control"}, {Shortcut::kAlt, "alt"}, {Shortcut::kSuper, "super"}}};
  for (const auto& [bit, name] : kOrder) {
    if ((shortcut.modifiers & bit) != 0) {
      out += name;
      out += '+';
    }
  }
  return out + shortcut.code;
}

}  // namespace talvoro::framework
