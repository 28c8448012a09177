// The configs folder that ships with the application must load cleanly with every loader.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "adapters/config_loader/config_file_parsers.hpp"
#include "adapters/config_loader/runtime_config_paths.hpp"
#include "common/utf8.hpp"
#include "support/log_capture.hpp"

namespace talvoro::adapters {
namespace {

// Points at the configs folder of the source tree, through a path the build defines as a macro, so
// these tests read the real files and not copies. The tests share this one object and call nothing
// but const methods on it.
const RuntimeConfigPaths kShipped{std::filesystem::path(TALVORO_SOURCE_DIR) / "configs"};

// Every code the program raises, shows or records.
const std::set<std::string> kCodesInUse = {
    "ERR_ASR_001", "ERR_ASR_002",   "ERR_ASR_003", "ERR_ASR_004", "ERR_ASR_005", "ERR_ASR_006",
    "ERR_ASR_007", "ERR_ASR_008",   "ERR_ASR_009", "ERR_ASR_010", "ERR_ASR_011", "ERR_AUD_001",
    "ERR_AUD_002", "ERR_BUSY_001",  "ERR_HMD_100", "ERR_HMD_101", "ERR_HMD_102", "ERR_HMD_103",
    "ERR_HMD_999", "ERR_INJ_001",   "ERR_INJ_002", "ERR_INJ_003", "ERR_LLM_001", "ERR_LLM_002",
    "ERR_LLM_003", "ERR_LOGIN_001", "ERR_SEC_001", "ERR_SEC_002", "ERR_SND_001", "ERR_UNDO_001",
};

// A failed check is accepted as long as each missing name ends in ".sql"; a missing YAML file
// fails with its own message.
TEST(ShippedConfigs, EveryYamlRequiredFileIsPresent) {
  // The SQL schema files are checked with the database set-up.
  const auto checked = kShipped.validate();
  if (!checked) {
    for (const std::string& missing : checked.error()) {
      EXPECT_TRUE(missing.ends_with(".sql")) << missing;
    }
  }
}

// Goes from the codes in use to the catalogue and not back, so a defined code that is absent from
// the set passes unnoticed here. A new code has to be added to both.
TEST(ShippedConfigs, ErrorCatalogueDefinesEveryCodeInUse) {
  const auto catalogue = kShipped.load_error_codes();
  ASSERT_TRUE(catalogue) << catalogue.error();
  for (const std::string& code : kCodesInUse) {
    // Stops at the first undefined code, so at() below is reached just for a code that is there.
    ASSERT_TRUE(catalogue->contains(code)) << code;
    const core::ErrorDefinition& definition = catalogue->at(code);
    EXPECT_FALSE(definition.name.empty()) << code;
    EXPECT_THAT(definition.severity, ::testing::AnyOf("info", "warning", "error", "critical")) << code;
    // Trimmed first, so a text of nothing but spaces counts as empty.
    EXPECT_FALSE(common::utf8::trim(definition.user_message).empty()) << code;
    EXPECT_FALSE(common::utf8::trim(definition.default_action).empty()) << code;
  }
}

// Parses the text itself instead of using load_error_codes(), whose catalogue keeps one definition
// per code and would hide a duplicate.
TEST(ShippedConfigs, ErrorCodesSitUnderTheirCategoryPrefixOnce) {
  const auto text = kShipped.read_config("error_codes.yaml");
  ASSERT_TRUE(text) << text.error();
  const auto config = parse_error_codes(*text);
  ASSERT_TRUE(config) << config.error();
  std::set<std::string> seen;
  for (const auto& [name, category] : config->categories) {
    for (const ErrorCodeEntry& entry : category.codes) {
      // The underscore is part of the comparison: a prefix ERR_SND accepts ERR_SND_001 but would
      // refuse ERR_SNDX_001.
      EXPECT_TRUE(entry.code.starts_with(category.prefix + "_")) << entry.code << " under " << name;
      // insert() gives false in second when the code was already seen, in this category or an
      // earlier one.
      EXPECT_TRUE(seen.insert(entry.code).second) << entry.code << " listed twice";
    }
  }
}

TEST(ShippedConfigs, ProcessMapCoversEveryBrowserOfTheTitleRules) {
  const auto processes = kShipped.load_process_map();
  ASSERT_TRUE(processes) << processes.error();
  const auto rules = kShipped.load_browser_title_rules();
  ASSERT_TRUE(rules) << rules.error();
  // Empty lists would let the loops below pass without checking anything.
  ASSERT_FALSE(processes->empty());
  ASSERT_FALSE(rules->rules.empty());

  // Title rules are only tried for applications the process map knows.
  std::set<std::string> names;
  // Gathers the executables of all entries into one set, so a browser may be listed under any of
  // them, but its spelling has to match exactly. Confidence must lie above 0 and may reach 1.
  for (const core::ProcessMapEntry& entry : *processes) {
    names.insert(entry.executables.begin(), entry.executables.end());
    EXPECT_GT(entry.confidence, 0.0F);
    EXPECT_LE(entry.confidence, 1.0F);
  }
  for (const std::string& browser : rules->applies_to_processes) {
    EXPECT_TRUE(names.contains(browser)) << browser;
  }
  for (const core::BrowserTitleRule& rule : rules->rules) {
    EXPECT_FALSE(rule.keywords.empty()) << rule.name;
  }
}

// A broken dictionary file does not make the loader fail, it just leaves a warning in the log, so
// the log is searched for that mark and for the missing-folder line. The entry count is checked
// too, because an empty folder would produce neither.
TEST(ShippedConfigs, DictionaryLoadsWithoutSkippingAFile) {
  testing::LogCapture log;
  const auto entries = kShipped.load_all_dictionaries();
  EXPECT_FALSE(entries.empty());
  EXPECT_TRUE(log.with_prefix("[config] ⚠").empty());
  EXPECT_TRUE(log.with_prefix("[config] 词典目录不存在").empty());
  for (const core::DictEntry& entry : entries) {
    EXPECT_FALSE(entry.term.empty());
  }
}

}  // namespace
}  // namespace talvoro::adapters
