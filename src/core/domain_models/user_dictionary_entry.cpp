/*
 * Turns a stored dictionary entry into its runtime form and into JSON, and reads the page's input
 * from JSON. The input reader passes every field through a collector that keeps the first error
 * and carries on with blank values. Errors are therefore checked once, after the last field, and a
 * partly filled input is dropped rather than returned.
 */
#include "core/domain_models/user_dictionary_entry.hpp"

#include <utility>

namespace talvoro::core {

namespace json = common::json;

namespace {

// Field positions of the array form.
enum InputField : std::size_t {
  // The order here is the order of values in the array form, so inserting a field in the middle
  // shifts every later position. Add new ones just before `kInputFieldCount`, which then grows by
  // itself; it is 11 now.
  kTerm,
  kAliases,
  kEntryType,
  kLayer,
  kScope,
  kPriority,
  kLanguage,
  kCaseSensitive,
  kStyleOnly,
  kNotes,
  kIsUserDefined,
  kInputFieldCount,
};

// Collects field values and keeps the first error, so that the reader reads like the field list.
class FieldCollector {
 public:
  explicit FieldCollector(const json::RecordReader& reader) : reader_(reader) {}

  // Absent gives `fallback`; a present value (null included) must read.
  template <typename Reader, typename T>
  T defaulted(std::string_view name, std::size_t index, Reader read, T fallback) {
    const json::Json* field = reader_.find(name, index);
    return field == nullptr ? std::move(fallback) : keep(read(*field));
  }

  // Absent or null gives none.
  template <typename Reader>
  auto optional(std::string_view name, std::size_t index, Reader read) {
    return keep(reader_.optional(name, index, read));
  }

  // Unwraps a result, or records its error and returns a blank T, which must be
  // default-constructible. A blank cannot be told from a real value, so `error()` has to be
  // checked before the collected values are used.
  template <typename T>
  T keep(std::expected<T, std::string> result) {
    if (!result) {
      fail(std::move(result.error()));
      return T{};
    }
    return std::move(*result);
  }

  void fail(std::string error) {
    // Later errors are dropped: if `aliases` and then `priority` fail, the text kept is the one
    // for `aliases`.
    if (!error_) {
      error_ = std::move(error);
    }
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  // Not owned: the record reader must outlive the collector.
  const json::RecordReader& reader_;
  std::optional<std::string> error_;
};

}  // namespace

DictEntry UserDictionaryEntry::to_dict_entry() const {
  DictEntry entry{.term = term, .aliases = aliases, .entry_type = entry_type, .layer = layer, .scope = scope,
                  .priority = priority};
  // The test is for exactly that one word. {"user_dict"} stays as it is, an empty layer becomes
  // {"user_dict"}, and {"work"} becomes {"work", "user_dict"}.
  const bool only_user_dict = layer.size() == 1 && layer.front() == kUserDictLayer;
  if (!only_user_dict) {
    entry.layer.emplace_back(kUserDictLayer);
  }
  return entry;
}

json::Json to_json(const UserDictionaryEntry& entry) {
  using json::optional_json;
  json::Json out;
  out["id"] = entry.id;
  out["term"] = entry.term;
  out["aliases"] = entry.aliases;
  out["type"] = entry.entry_type;
  out["layer"] = entry.layer;
  out["scope"] = entry.scope;
  out["priority"] = entry.priority;
  out["language"] = optional_json(entry.language);
  out["case_sensitive"] = entry.case_sensitive;
  out["style_only"] = entry.style_only;
  out["notes"] = optional_json(entry.notes);
  out["is_user_defined"] = entry.is_user_defined;
  out["enabled"] = entry.enabled;
  out["created_at"] = optional_json(entry.created_at);
  out["updated_at"] = optional_json(entry.updated_at);
  out["source"] = entry.source;
  return out;
}

std::expected<UserDictionaryEntryInput, std::string> read_user_dictionary_entry_input(const json::Json& value) {
  auto reader = json::RecordReader::open(value, {.struct_name = "UserDictionaryEntryInput",
                                                 .field_count = kInputFieldCount,
                                                 .accept_array = true,
                                                 .array_may_end_early = true});
  if (!reader) {
    return std::unexpected(reader.error());
  }
  FieldCollector fields(*reader);
  UserDictionaryEntryInput input;

  // A missing term is reported only when nothing else is wrong, as the other fields are read first.
  const json::Json* term = reader->find("term", kTerm);
  if (term != nullptr) {
    input.term = fields.keep(json::read_string(*term));
  }
  input.aliases = fields.defaulted("aliases", kAliases, json::read_string_list, std::vector<std::string>{});
  // The lookup below asks for one key only, so without this check an object with both would have
  // its "entry_type" silently ignored. An error already recorded for the term or aliases still
  // takes precedence.
  if (value.is_object() && value.contains("type") && value.contains("entry_type")) {
    fields.fail(json::duplicate_field("type"));
  }
  // Only an object without "type" is looked up under the long key; if that is absent too, the
  // entry type is none. An array has no keys, so the name stays "type" and the position finds the
  // value.
  const bool type_under_long_key = value.is_object() && !value.contains("type");
  input.entry_type = fields.optional(type_under_long_key ? "entry_type" : "type", kEntryType, json::read_string);
  input.layer = fields.defaulted("layer", kLayer, json::read_string_list, std::vector<std::string>{});
  input.scope = fields.defaulted("scope", kScope, json::read_string_list, std::vector<std::string>{});
  input.priority = fields.optional("priority", kPriority, json::read_u8);
  input.language = fields.optional("language", kLanguage, json::read_string);
  input.case_sensitive = fields.defaulted("case_sensitive", kCaseSensitive, json::read_bool, false);
  input.style_only = fields.defaulted("style_only", kStyleOnly, json::read_bool, false);
  input.notes = fields.optional("notes", kNotes, json::read_string);
  input.is_user_defined = fields.optional("is_user_defined", kIsUserDefined, json::read_bool);

  if (fields.error()) {
    return std::unexpected(*fields.error());
  }
  if (term == nullptr) {
    return std::unexpected(json::missing_field("term"));
  }
  return input;
}

}  // namespace talvoro::core
