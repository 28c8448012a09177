/*
 * Turns the text of four YAML configuration files into typed structures, and flattens the parsed
 * error codes into a catalogue looked up by code. Each public parser hands its root reader to
 * parse_file, which loads the document and runs that reader; root readers pass entry readers down
 * for their lists and maps. A reader opens a record over a node, fills a local structure field by
 * field and lets the record's finish decide whether the structure or an error comes back. Errors
 * travel upwards as values, and nothing is shared between calls but the constant field tables.
 */
#include "adapters/config_loader/config_file_parsers.hpp"

#include <array>
#include <exception>

#include "adapters/config_loader/yaml_reader.hpp"
#include "core/domain_models/routing.hpp"

namespace talvoro::adapters {
namespace {

using yaml::Record;
using yaml::Result;

// These tables give each record its field names, and every name a reader below asks for stands in
// its record's table. Change the two together. The array length is written by hand: a name too
// many does not compile, but a length set too high compiles and leaves empty names at the end.
constexpr std::array<std::string_view, 5> kProcessMapEntryFields{"executables", "domain", "scene", "confidence",
                                                                 "note"};
constexpr std::array<std::string_view, 2> kProcessMapConfigFields{"version", "processes"};
constexpr std::array<std::string_view, 6> kBrowserTitleRuleFields{"name",   "priority", "keywords",
                                                                  "domain", "scene",    "confidence"};
constexpr std::array<std::string_view, 3> kBrowserTitleRulesConfigFields{"version", "applies_to_processes",
                                                                         "rules"};
constexpr std::array<std::string_view, 5> kErrorCodeEntryFields{"code", "name", "severity", "user_message",
                                                                "default_action"};
constexpr std::array<std::string_view, 2> kErrorCategoryFields{"prefix", "codes"};
constexpr std::array<std::string_view, 2> kErrorCodesConfigFields{"version", "categories"};
constexpr std::array<std::string_view, 6> kDictEntryFields{"term",  "aliases", "entry_type",
                                                           "layer", "scope",   "priority"};
constexpr std::array<std::string_view, 2> kDictionaryFileConfigFields{"version", "entries"};

// The pattern every record reader here follows. A failed open returns at once, because there is no
// record to read fields from. The field calls write straight into the local entry and their
// outcome is not looked at here, so a bad field can only be reported through finish, which must
// therefore come last and be what is returned.
Result<core::ProcessMapEntry> read_process_map_entry(const YAML::Node& node, const std::string& path) {
  auto record = Record::open(node, path, {"ProcessMapEntry", kProcessMapEntryFields});
  if (!record) {
    return std::unexpected(record.error());
  }
  core::ProcessMapEntry entry;
  record->required("executables", yaml::read_text_list, entry.executables);
  // Domain and scene are read as words of their enums, so routing works with typed values rather
  // than with the file's spelling.
  record->required("domain", yaml::read_word<core::Domain>, entry.domain);
  record->required("scene", yaml::read_word<core::Scene>, entry.scene);
  record->required("confidence", yaml::read_f32, entry.confidence);
  record->optional("note", yaml::read_text, entry.note);
  return record->finish(std::move(entry));
}

Result<ProcessMapConfig> read_process_map_config(const YAML::Node& node, const std::string& path) {
  auto record = Record::open(node, path, {"ProcessMapConfig", kProcessMapConfigFields});
  if (!record) {
    return std::unexpected(record.error());
  }
  ProcessMapConfig config;
  record->optional("version", yaml::read_text, config.version);
  // list_of wraps the entry reader into a reader for a whole list. Entry readers therefore stand
  // above the readers of the files that contain them.
  record->optional("processes", yaml::list_of(read_process_map_entry), config.processes);
  return record->finish(std::move(config));
}

Result<core::BrowserTitleRule> read_browser_title_rule(const YAML::Node& node, const std::string& path) {
  auto record = Record::open(node, path, {"BrowserTitleRule", kBrowserTitleRuleFields});
  if (!record) {
    return std::unexpected(record.error());
  }
  core::BrowserTitleRule rule;
  record->optional("name", yaml::read_text, rule.name);
  // A rule's priority is a 32-bit number, while a dictionary entry's goes through the 8-bit
  // reader: 300 fits here but not there.
  record->optional("priority", yaml::read_u32, rule.priority);
  record->required("keywords", yaml::read_text_list, rule.keywords);
  record->required("domain", yaml::read_word<core::Domain>, rule.domain);
  record->required("scene", yaml::read_word<core::Scene>, rule.scene);
  record->required("confidence", yaml::read_f32, rule.confidence);
  return record->finish(std::move(rule));
}

Result<core::BrowserTitleRulesConfig> read_browser_title_rules_config(const YAML::Node& node,
                                                                      const std::string& path) {
  auto record = Record::open(node, path, {"BrowserTitleRulesConfig", kBrowserTitleRulesConfigFields});
  if (!record) {
    return std::unexpected(record.error());
  }
  core::BrowserTitleRulesConfig config;
  record->optional("version", yaml::read_text, config.version);
  record->optional("applies_to_processes", yaml::read_text_list, config.applies_to_processes);
  record->optional("rules", yaml::list_of(read_browser_title_rule), config.rules);
  return record->finish(std::move(config));
}

Result<ErrorCodeEntry> read_error_code_entry(const YAML::Node& node, const std::string& path) {
  auto record = Record::open(node, path, {"ErrorCodeEntry", kErrorCodeEntryFields});
  if (!record) {
    return std::unexpected(record.error());
  }
  ErrorCodeEntry entry;
  record->required("code", yaml::read_text, entry.code);
  record->required("name", yaml::read_text, entry.name);
  // Severity and default action stay plain text, so this reader does not tie them to a fixed set
  // of words.
  record->required("severity", yaml::read_text, entry.severity);
  record->required("user_message", yaml::read_text, entry.user_message);
  record->required("default_action", yaml::read_text, entry.default_action);
  return record->finish(std::move(entry));
}

// A category has no name field of its own: its name is the key it stands under in the file's map,
// and build_error_catalogue picks it up from there.
Result<ErrorCategory> read_error_category(const YAML::Node& node, const std::string& path) {
  auto record = Record::open(node, path, {"ErrorCategory", kErrorCategoryFields});
  if (!record) {
    return std::unexpected(record.error());
  }
  ErrorCategory category;
  record->required("prefix", yaml::read_text, category.prefix);
  record->required("codes", yaml::list_of(read_error_code_entry), category.codes);
  return record->finish(std::move(category));
}

// The strictest of the four root readers: version and categories are both required here, whereas
// the other three files declare all their top-level fields optional.
Result<ErrorCodesConfig> read_error_codes_config(const YAML::Node& node, const std::string& path) {
  auto record = Record::open(node, path, {"ErrorCodesConfig", kErrorCodesConfigFields});
  if (!record) {
    return std::unexpected(record.error());
  }
  ErrorCodesConfig config;
  record->required("version", yaml::read_text, config.version);
  record->required(
      "categories",
      [](const YAML::Node& map, const std::string& at) {
        return yaml::read_text_map(map, at, read_error_category);
      },
      config.categories);
  return record->finish(std::move(config));
}

// Only the term is required. Layer and scope are kept as lists of plain text, unlike the enum
// words of the routing records.
Result<core::DictEntry> read_dict_entry(const YAML::Node& node, const std::string& path) {
  auto record = Record::open(node, path, {"DictEntry", kDictEntryFields});
  if (!record) {
    return std::unexpected(record.error());
  }
  core::DictEntry entry;
  record->required("term", yaml::read_text, entry.term);
  record->optional("aliases", yaml::read_text_list, entry.aliases);
  record->optional("entry_type", yaml::read_text, entry.entry_type);
  record->optional("layer", yaml::read_text_list, entry.layer);
  record->optional("scope", yaml::read_text_list, entry.scope);
  record->optional("priority", yaml::read_u8, entry.priority);
  return record->finish(std::move(entry));
}

Result<DictionaryFileConfig> read_dictionary_file_config(const YAML::Node& node, const std::string& path) {
  auto record = Record::open(node, path, {"DictionaryFileConfig", kDictionaryFileConfigFields});
  if (!record) {
    return std::unexpected(record.error());
  }
  DictionaryFileConfig config;
  record->optional("version", yaml::read_text, config.version);
  record->optional("entries", yaml::list_of(read_dict_entry), config.entries);
  return record->finish(std::move(config));
}

// One document read as a whole-file record; yaml-cpp's exceptions end here as error texts.
template <typename ReadRoot>
auto parse_file(std::string_view text, ReadRoot read_root) -> decltype(read_root(YAML::Node(), std::string())) {
  try {
    auto document = yaml::load_single_document(text);
    if (!document) {
      return std::unexpected(document.error());
    }
    // The reader runs inside the try block because walking the nodes can throw as well as loading
    // them; moved outside, such an exception would reach the caller of the public parsers.
    return read_root(*document, std::string());
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

std::expected<ProcessMapConfig, std::string> parse_process_map(std::string_view text) {
  return parse_file(text, read_process_map_config);
}

std::expected<core::BrowserTitleRulesConfig, std::string> parse_browser_title_rules(std::string_view text) {
  return parse_file(text, read_browser_title_rules_config);
}

std::expected<ErrorCodesConfig, std::string> parse_error_codes(std::string_view text) {
  return parse_file(text, read_error_codes_config);
}

std::expected<DictionaryFileConfig, std::string> parse_dictionary_file(std::string_view text) {
  return parse_file(text, read_dictionary_file_config);
}

// Regroups the codes from per-category lists into one map keyed by code, copying the category's
// name into each definition. The file's version and the categories' prefixes are not carried over,
// and a prefix is not compared with its codes. Without categories the catalogue is empty.
core::ErrorCatalogue build_error_catalogue(const ErrorCodesConfig& config) {
  core::ErrorCatalogue catalogue;
  for (const auto& [category_name, category] : config.categories) {
    for (const ErrorCodeEntry& entry : category.codes) {
      // A repeated code does not fail: the definition visited last replaces the earlier one whole,
      // category included. If two categories both list ERR_ASR_003, the catalogue holds one entry,
      // naming the category that the loop reached second. A plain insert would keep the first
      // instead.
      catalogue.insert_or_assign(entry.code, core::ErrorDefinition{
                                                 .code = entry.code,
                                                 .name = entry.name,
                                                 .category = category_name,
                                                 .severity = entry.severity,
                                                 .user_message = entry.user_message,
                                                 .default_action = entry.default_action,
                                             });
    }
  }
  return catalogue;
}

}  // namespace talvoro::adapters
