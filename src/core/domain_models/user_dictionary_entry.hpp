#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "core/domain_models/dict_entry.hpp"

namespace talvoro::core {

// The layer word that marks a runtime dictionary entry as the user's own.
inline constexpr std::string_view kUserDictLayer = "user_dict";

// One stored user-dictionary entry: typed on the dictionary page ("manual") or learned from the user's
// corrections ("auto").
struct UserDictionaryEntry {
  std::int64_t id = 0;
  std::string term{};
  std::vector<std::string> aliases{};
  std::string entry_type = "general";
  std::vector<std::string> layer{};
  std::vector<std::string> scope{};
  std::uint8_t priority = 50;
  std::optional<std::string> language{};
  bool case_sensitive = false;
  bool style_only = false;
  std::optional<std::string> notes{};
  bool is_user_defined = true;
  bool enabled = true;
  std::optional<std::string> created_at{};
  std::optional<std::string> updated_at{};
  std::string source = "manual";

  // The runtime dictionary's form: the layer gains "user_dict" at its end unless it is already exactly
  // that one word. Enabled state, case and style flags, language and notes stay behind.
  DictEntry to_dict_entry() const;

  bool operator==(const UserDictionaryEntry&) const = default;
};

// All 16 keys in declaration order, `entry_type` under "type"; absent values are null.
common::json::Json to_json(const UserDictionaryEntry& entry);

// What the dictionary page sends to add or edit an entry. Not validated here: the user-dictionary
// service checks and normalises it before it reaches the store.
struct UserDictionaryEntryInput {
  std::string term{};
  std::vector<std::string> aliases{};
  std::optional<std::string> entry_type{};
  std::vector<std::string> layer{};
  std::vector<std::string> scope{};
  std::optional<std::uint8_t> priority{};
  std::optional<std::string> language{};
  bool case_sensitive = false;
  bool style_only = false;
  std::optional<std::string> notes{};
  std::optional<bool> is_user_defined{};

  bool operator==(const UserDictionaryEntryInput&) const = default;
};

// Reads an object (the type under "type" or "entry_type", not both) or an array of the fields in
// order, which may stop after the term. Only "term" is required; unknown keys are skipped.
std::expected<UserDictionaryEntryInput, std::string> read_user_dictionary_entry_input(const common::json::Json& value);

}  // namespace talvoro::core
