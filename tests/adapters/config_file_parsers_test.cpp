/*
 * Checks the parsers of the four configuration files on texts held in memory, both for what they
 * refuse and for the values they produce. The rows of one table pass through `parse_error`, which
 * picks the parser and keeps only its error text, and a single parameterized test compares that
 * with the expected substring. The tests after it call one parser each and look at the fields:
 * defaults, file order, and scalars read as text or as numbers. Those for the error codes go one
 * step further and build the catalogue from the parsed file, where entries with the same code
 * collapse into one.
 */
#include "adapters/config_loader/config_file_parsers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "support/expected_error.hpp"
#include "support/test_names.hpp"

namespace talvoro::adapters {
namespace {

using ::testing::HasSubstr;

// Selects the parser for a table row, so that one table can cover all four kinds of file.
enum class File { ProcessMap, BrowserTitleRules, ErrorCodes, Dictionary };

// The parser's error text, or nothing when the text parses.
std::optional<std::string> parse_error(File file, std::string_view text) {
  // The parsers return different config types, so a row cannot simply hold a pointer to its
  // parser. Reducing each result to its error text gives them one common type. A new kind of file
  // needs an enumerator and a case here.
  switch (file) {
    case File::ProcessMap:
      return testing::error_of(parse_process_map(text));
    case File::BrowserTitleRules:
      return testing::error_of(parse_browser_title_rules(text));
    case File::ErrorCodes:
      return testing::error_of(parse_error_codes(text));
    case File::Dictionary:
      return testing::error_of(parse_dictionary_file(text));
  }
  // Reached only by a value outside the enumerators. It would count as a text that parses, so a
  // kind without a case would pass its accepting rows untested.
  return std::nullopt;
}

// One row of the table. The views point at string literals, which live as long as the program, so
// rows can be copied freely as test parameters.
struct RuleCase {
  // Also becomes the test's name, so two rows must not have labels that turn into the same name:
  // GoogleTest refuses duplicates.
  std::string_view label;
  File file;
  // Indentation and the closing line breaks are part of the case, as they are in a YAML file.
  std::string_view text;
  std::string_view error;  // empty: the text must parse
};

// A rule without `name` and `priority`, to show their defaults. It opens the `rules:` list and
// ends with a line break, so a test can put top-level keys before it and append further list
// items, indented by two spaces, after it.
constexpr std::string_view kRule =
    "rules:\n"
    "  - keywords: [GitHub]\n"
    "    domain: code\n"
    "    scene: document\n"
    "    confidence: 0.8\n";

// Every case is a whole file; the error texts are the substrings that must name the fault.
const RuleCase kRuleCases[] = {
    {"record field given twice", File::ProcessMap,
     "processes:\n  - executables: [a]\n    domain: code\n    domain: general\n    scene: command\n"
     "    confidence: 1\n",
     "processes[0]: duplicate field `domain`"},
    {"top-level field given twice", File::ProcessMap, "version: a\nversion: b\n", "duplicate field `version`"},
    {"code field given twice", File::ErrorCodes,
     "version: 1\ncategories:\n  asr:\n    prefix: ERR_ASR\n    codes:\n      - code: ERR_ASR_001\n"
     "        code: ERR_ASR_002\n        name: n\n        severity: error\n        user_message: m\n"
     "        default_action: a\n",
     "categories.asr.codes[0]: duplicate field `code`"},
    {"unknown key given twice is still ignored", File::ProcessMap, "comment: 1\ncomment: 2\n", ""},
    {"flow mapping with a field twice", File::Dictionary, "entries: [{term: a, term: b}]\n",
     "duplicate field `term`"},
    {"second document", File::ProcessMap, "version: a\n---\nversion: b\n", "more than one document"},
    {"empty second document", File::BrowserTitleRules, "version: a\n---\n", "more than one document"},
    {"one document with markers", File::ProcessMap, "---\nversion: a\n...\n", ""},
    {"empty file", File::ProcessMap, "", ""},
    {"only comments", File::BrowserTitleRules, "# nothing yet\n# still nothing\n", ""},
    {"quoted confidence", File::ProcessMap,
     "processes:\n  - executables: [a]\n    domain: code\n    scene: command\n    confidence: \"0.9\"\n",
     "invalid type: string \"0.9\", expected f32"},
    {"single-quoted priority", File::BrowserTitleRules,
     "rules:\n  - keywords: [a]\n    domain: code\n    scene: document\n    confidence: 1\n    priority: '5'\n",
     "invalid type: string \"5\", expected u32"},
    {"negative priority", File::BrowserTitleRules,
     "rules:\n  - keywords: [a]\n    domain: code\n    scene: document\n    confidence: 1\n    priority: -1\n",
     "invalid value: integer `-1`, expected u32"},
    {"priority above u32", File::BrowserTitleRules,
     "rules:\n  - keywords: [a]\n    domain: code\n    scene: document\n    confidence: 1\n"
     "    priority: 4294967296\n",
     "invalid value: integer `4294967296`, expected u32"},
    {"largest u32 priority", File::BrowserTitleRules,
     "rules:\n  - keywords: [a]\n    domain: code\n    scene: document\n    confidence: 1\n"
     "    priority: 4294967295\n",
     ""},
    {"fractional priority", File::BrowserTitleRules,
     "rules:\n  - keywords: [a]\n    domain: code\n    scene: document\n    confidence: 1\n    priority: 1.5\n",
     "expected u32"},
    {"dictionary priority 256", File::Dictionary, "entries:\n  - term: a\n    priority: 256\n",
     "invalid value: integer `256`, expected u8"},
    {"dictionary priority 255", File::Dictionary, "entries:\n  - term: a\n    priority: 255\n", ""},
    {"quoted dictionary priority", File::Dictionary, "entries:\n  - term: a\n    priority: \"50\"\n",
     "invalid type: string \"50\", expected u8"},
    {"priority with no value", File::Dictionary, "entries:\n  - term: a\n    priority:\n", "expected u8"},
    {"NaN confidence", File::ProcessMap,
     "processes:\n  - executables: [a]\n    domain: code\n    scene: command\n    confidence: .nan\n",
     "expected a finite f32"},
    {"confidence beyond f32", File::ProcessMap,
     "processes:\n  - executables: [a]\n    domain: code\n    scene: command\n    confidence: 1e39\n",
     "expected a finite f32"},
    {"confidence as a word", File::ProcessMap,
     "processes:\n  - executables: [a]\n    domain: code\n    scene: command\n    confidence: high\n",
     "invalid type: string \"high\", expected f32"},
    {"unknown keys at every level", File::ErrorCodes,
     "version: 1\nowner: team\ncategories:\n  asr:\n    prefix: ERR_ASR\n    colour: red\n    codes:\n"
     "      - code: ERR_ASR_001\n        name: n\n        severity: error\n        user_message: m\n"
     "        default_action: a\n        comment: later\n",
     ""},
    {"domain with a capital letter", File::ProcessMap,
     "processes:\n  - executables: [a]\n    domain: Code\n    scene: command\n    confidence: 1\n",
     "unknown variant `Code`, expected one of `code`, `customer_service`, `creative`, `general`"},
    {"scene outside its list", File::BrowserTitleRules,
     "rules:\n  - keywords: [a]\n    domain: code\n    scene: chat\n    confidence: 1\n",
     "unknown variant `chat`, expected one of `chat_reply`, `document`, `command`, `plain_input`"},
    {"domain as a sequence", File::ProcessMap,
     "processes:\n  - executables: [a]\n    domain: [code]\n    scene: command\n    confidence: 1\n",
     "invalid type: sequence, expected variant identifier"},
    {"quoted domain word", File::ProcessMap,
     "processes:\n  - executables: [a]\n    domain: \"code\"\n    scene: command\n    confidence: 1\n", ""},
    {"missing confidence", File::ProcessMap,
     "processes:\n  - executables: [a]\n    domain: code\n    scene: command\n",
     "processes[0]: missing field `confidence`"},
    {"missing keywords", File::BrowserTitleRules,
     "rules:\n  - domain: code\n    scene: document\n    confidence: 1\n", "missing field `keywords`"},
    {"missing term", File::Dictionary, "entries:\n  - aliases: [a]\n", "entries[0]: missing field `term`"},
    {"element with no value", File::ProcessMap, "processes:\n  -\n", "missing field `executables`"},
    {"empty error codes", File::ErrorCodes, "", "missing field `version`"},
    {"error codes without categories", File::ErrorCodes, "version: 1\n", "missing field `categories`"},
    {"category without prefix", File::ErrorCodes, "version: 1\ncategories:\n  asr:\n    codes: []\n",
     "categories.asr: missing field `prefix`"},
    {"number where a record is expected", File::ProcessMap, "processes: [5]\n",
     "invalid type: integer `5`, expected struct ProcessMapEntry"},
    {"sequence as the whole file", File::ProcessMap, "- a\n- b\n",
     "invalid type: sequence, expected struct ProcessMapConfig"},
    {"text as the whole file", File::ErrorCodes, "just words\n",
     "invalid type: string \"just words\", expected struct ErrorCodesConfig"},
    {"category as text", File::ErrorCodes, "version: 1\ncategories:\n  asr: nothing\n",
     "expected struct ErrorCategory"},
    {"code entry as text", File::ErrorCodes, "version: 1\ncategories:\n  asr:\n    prefix: P\n    codes: [x]\n",
     "expected struct ErrorCodeEntry"},
    {"rule as text", File::BrowserTitleRules, "rules: [x]\n", "expected struct BrowserTitleRule"},
    {"dictionary entry as text", File::Dictionary, "entries: [x]\n", "expected struct DictEntry"},
    {"dictionary file as a sequence", File::Dictionary, "[]\n", "expected struct DictionaryFileConfig"},
    {"rules as a mapping", File::BrowserTitleRules, "rules: {a: 1}\n", "invalid type: map, expected a sequence"},
    {"text field holding a sequence", File::ProcessMap,
     "processes:\n  - executables: [a]\n    domain: code\n    scene: command\n    confidence: 1\n    note: [x]\n",
     "processes[0].note: invalid type: sequence, expected a string"},
    {"list field holding text", File::ProcessMap,
     "processes:\n  - executables: a\n    domain: code\n    scene: command\n    confidence: 1\n",
     "invalid type: string \"a\", expected a sequence"},
    {"list item holding a mapping", File::Dictionary, "entries:\n  - term: a\n    aliases: [{b: c}]\n",
     "entries[0].aliases[0]: invalid type: map, expected a string"},
    {"broken flow sequence", File::ProcessMap, "processes: [\n", "end of sequence flow not found"},
    {"bad indentation", File::Dictionary, "entries:\n  - term: a\n   aliases: []\n", "at line"},
    {"self-referencing alias", File::ProcessMap, "processes: &p [*p]\n", "expected struct ProcessMapEntry"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `RuleCase`. Without it a failing row would be shown as a dump of the struct's bytes instead of
// its label.
void PrintTo(const RuleCase& rule, std::ostream* out) { *out << rule.label; }

// The rows pin down where the parsers are strict. A known field given twice is refused, while an
// unknown key is ignored even when repeated. A number in quotes is a string and is refused for
// `confidence` and `priority`, yet a quoted `domain: "code"` is accepted. An empty process map
// parses, but empty error codes fail because `version` is required there.
class YamlRules : public ::testing::TestWithParam<RuleCase> {};

// At the numeric limits the table has rows on both sides: 4294967295, which is 2^32 - 1, parses as
// a rule's priority and 4294967296 does not; 255 and 256 do the same for the 8-bit dictionary
// priority. For `confidence`, 1e39 is a valid number but exceeds the largest f32, about 3.4e38,
// and must be refused rather than become infinity.
TEST_P(YamlRules, RefuseOrAcceptTheWholeFile) {
  const RuleCase& rule = GetParam();
  const auto error = parse_error(rule.file, rule.text);
  // Needs its own branch: an empty substring is found in any text, so the check below would accept
  // whatever error came back.
  if (rule.error.empty()) {
    // The streamed `*error` is evaluated only when the expectation fails, and then there is an
    // error to dereference.
    EXPECT_FALSE(error.has_value()) << *error;
  } else {
    // ASSERT rather than EXPECT, because the next line dereferences `error`. The message shows the
    // text that was wrongly accepted.
    ASSERT_TRUE(error.has_value()) << "accepted:\n" << rule.text;
    // A substring is enough here, so rows need not repeat the path and position that surround the
    // fault.
    EXPECT_THAT(*error, HasSubstr(std::string(rule.error)));
  }
}

// The tests run as `ConfigFiles/YamlRules.RefuseOrAcceptTheWholeFile/` followed by the name made
// from the label. Names from labels, unlike the default indices, stay the same when a row is
// inserted further up.
INSTANTIATE_TEST_SUITE_P(ConfigFiles, YamlRules, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                           // GoogleTest takes only letters, digits and underscores in a parameter
                           // name, while the labels contain spaces and hyphens.
                           return testing::test_name_from_label(info.param.label);
                         });

// A plain TEST that shares only the suite name with the table and takes no parameter. The fault
// sits in the second entry, so that an index or a line counted from the wrong start would show.
TEST(YamlRules, ErrorsGiveTheLineAndColumnOfTheValue) {
  const auto error = parse_error(File::ProcessMap,
                                 "processes:\n"
                                 "  - executables: [a]\n"
                                 "    domain: code\n"
                                 "    scene: command\n"
                                 "    confidence: 1\n"
                                 "  - executables: [b]\n"
                                 "    domain: code\n"
                                 "    scene: command\n"
                                 "    confidence: 'x'\n");
  ASSERT_TRUE(error);
  // Compares the whole message, unlike the table. The index counts from 0, line and column from 1:
  // the value is on the ninth line, after four spaces, the ten letters of `confidence`, a colon
  // and a space, so its opening quote is in column 17.
  EXPECT_EQ(*error, "processes[1].confidence: invalid type: string \"x\", expected f32 at line 9 column 17");
}

// The first entry leaves out `note` and the second has one, so the default and a given value are
// checked side by side.
TEST(ProcessMapFile, EntryWithoutNoteHasAnEmptyNoteAndKeepsFileOrder) {
  const auto parsed = parse_process_map(
      "version: 7\n"
      "processes:\n"
      "  - executables: [微信, WeChat]\n"
      "    domain: general\n"
      "    scene: chat_reply\n"
      "    confidence: 0.85\n"
      "  - executables: [Terminal]\n"
      "    domain: code\n"
      "    scene: command\n"
      "    confidence: 1\n"
      "    note: com.apple.Terminal\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->version, "7");
  // Stops the test on a wrong count, since indexing past the end of the vector below would be
  // undefined behaviour.
  ASSERT_EQ(parsed->processes.size(), 2U);
  // The parentheses around the braced value keep the preprocessor from splitting it at its commas
  // into several macro arguments. The comparison is exact, so the parser has to arrive at the same
  // float as the literal 0.85F.
  EXPECT_EQ(parsed->processes[0], (core::ProcessMapEntry{.executables = {"微信", "WeChat"},
                                                         .domain = core::Domain::General,
                                                         .scene = core::Scene::ChatReply,
                                                         .confidence = 0.85F,
                                                         .note = ""}));
  EXPECT_EQ(parsed->processes[1].domain, core::Domain::Code);
  // The file says `1` without a decimal point: an integer is accepted where a float is expected.
  EXPECT_EQ(parsed->processes[1].confidence, 1.0F);
  EXPECT_EQ(parsed->processes[1].note, "com.apple.Terminal");
}

// A key that is present without a value differs from a missing one. `executables:` gives an empty
// list here, while an entry without that key is refused. This leniency is for text and lists only;
// a dictionary `priority:` without a value is an error in the table.
TEST(ProcessMapFile, KeysWithNoValueReadAsEmptyTextAndEmptyLists) {
  const auto parsed = parse_process_map(
      "version:\n"
      "processes:\n"
      "  - executables:\n"
      "    domain: code\n"
      "    scene: command\n"
      "    confidence: 1\n"
      "    note:\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->version, "");
  ASSERT_EQ(parsed->processes.size(), 1U);
  EXPECT_TRUE(parsed->processes[0].executables.empty());
  EXPECT_EQ(parsed->processes[0].note, "");
}

// Text fields keep the spelling of the file. Going through a number first would turn `1.10` into
// 1.1 and `0x1F` into 31; only the quotes around a quoted scalar are removed.
TEST(ProcessMapFile, TextFieldsTakeAnyScalarAsWritten) {
  const auto parsed = parse_process_map(
      "version: 1.10\n"
      "processes:\n"
      "  - executables: [123, true, 0x1F, \"quoted\"]\n"
      "    domain: code\n"
      "    scene: command\n"
      "    confidence: 1\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->version, "1.10");
  EXPECT_EQ(parsed->processes[0].executables, (std::vector<std::string>{"123", "true", "0x1F", "quoted"}));
}

// Joins three pieces into one file, and their order matters: `kRule` opens the `rules:` list, so
// the top-level keys come before it and the second rule follows as another list item.
TEST(BrowserTitleRulesFile, RuleDefaultsAndFileOrder) {
  const auto parsed = parse_browser_title_rules(std::string("version: v1\napplies_to_processes: [Safari, Arc]\n") +
                                                std::string(kRule) +
                                                "  - name: chat\n"
                                                "    priority: 90\n"
                                                "    keywords: [微信, Slack]\n"
                                                "    domain: general\n"
                                                "    scene: chat_reply\n"
                                                "    confidence: 0x1\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->applies_to_processes, (std::vector<std::string>{"Safari", "Arc"}));
  ASSERT_EQ(parsed->rules.size(), 2U);
  // Neither `name` nor `priority` is in the text of this rule, so the empty name and the 50 are
  // the parser's defaults.
  EXPECT_EQ(parsed->rules[0], (core::BrowserTitleRule{.name = "",
                                                      .priority = 50,
                                                      .keywords = {"GitHub"},
                                                      .domain = core::Domain::Code,
                                                      .scene = core::Scene::Document,
                                                      .confidence = 0.8F}));
  EXPECT_EQ(parsed->rules[1].name, "chat");
  // The rule with 90 stays behind the one with 50: the parser keeps file order and does not sort
  // by priority.
  EXPECT_EQ(parsed->rules[1].priority, 90U);
  // Written as `0x1` in the file, so a float field accepts hexadecimal integers too.
  EXPECT_EQ(parsed->rules[1].confidence, 1.0F);
}

// Not an error: the result equals a default-constructed config.
TEST(BrowserTitleRulesFile, EmptyFileHasNoRules) {
  const auto parsed = parse_browser_title_rules("");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, core::BrowserTitleRulesConfig{});
}

// Only `term` is required. The unknown key `comment` is skipped and leaves no trace in the entry,
// which the comparison of the whole struct confirms.
TEST(DictionaryFile, EntryWithOnlyTermTakesTheDefaults) {
  const auto parsed = parse_dictionary_file("entries:\n  - term: 二维码\n    comment: kept out\n");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->entries.size(), 1U);
  EXPECT_EQ(
      parsed->entries[0],
      (core::DictEntry{
          .term = "二维码", .aliases = {}, .entry_type = "general", .layer = {}, .scope = {}, .priority = 50}));
}

TEST(DictionaryFile, SmallPrioritiesAreNumbersNotCharacters) {
  // A reader that took the 8-bit field as a character would see '6' (54) and 'A' (65) differently.
  const auto parsed = parse_dictionary_file(
      "entries:\n"
      "  - term: a\n    priority: 6\n"
      "  - term: b\n    priority: 65\n"
      "  - term: c\n    priority: 0o17\n"
      "  - term: d\n    priority: +0\n");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->entries.size(), 4U);
  EXPECT_EQ(parsed->entries[0].priority, 6);
  EXPECT_EQ(parsed->entries[1].priority, 65);
  // `0o17` is octal: 1 * 8 + 7 = 15. Reading the digits as decimal would give 17.
  EXPECT_EQ(parsed->entries[2].priority, 15);
  // A leading plus sign is accepted, and 0 is a valid priority that is not replaced by the default
  // of 50.
  EXPECT_EQ(parsed->entries[3].priority, 0);
}

// The first entry sets each field to something other than its default, for example 80 instead of
// 50 and `brand` instead of `general`, so a field the parser failed to read could not pass
// unnoticed.
TEST(DictionaryFile, AllFieldsInFileOrder) {
  const auto parsed = parse_dictionary_file(
      "version: 2\n"
      "entries:\n"
      "  - term: GitHub\n"
      "    aliases: [git hub, 吉特哈布]\n"
      "    entry_type: brand\n"
      "    layer: [asr_hotword, normalize]\n"
      "    scope: [code]\n"
      "    priority: 80\n"
      "  - term: GitHub\n");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->entries.size(), 2U);  // the same term twice is kept twice
  EXPECT_EQ(parsed->entries[0], (core::DictEntry{.term = "GitHub",
                                                 .aliases = {"git hub", "吉特哈布"},
                                                 .entry_type = "brand",
                                                 .layer = {"asr_hotword", "normalize"},
                                                 .scope = {"code"},
                                                 .priority = 80}));
}

// `categories:` without a value reads as an empty map, whereas leaving the key out is an error in
// the table. The version may be written as a number and still arrives as text.
TEST(ErrorCodesFile, VersionNumberIsReadAsText) {
  const auto parsed = parse_error_codes("version: 3\ncategories:\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->version, "3");
  EXPECT_TRUE(parsed->categories.empty());
}

// Three code entries but only two distinct codes, as `ERR_ASR_001` occurs twice under `asr` with
// different contents. The text ends with a line break after the last category, so a test can
// append another one indented by two spaces.
constexpr std::string_view kTwoCategories =
    "version: 1\n"
    "categories:\n"
    "  asr:\n"
    "    prefix: ERR_ASR\n"
    "    codes:\n"
    "      - {code: ERR_ASR_001, name: first, severity: error, user_message: 超时, default_action: 重试}\n"
    "      - {code: ERR_ASR_001, name: second, severity: warning, user_message: 超时了, default_action: 再试}\n"
    "  audio:\n"
    "    prefix: ERR_AUD\n"
    "    codes:\n"
    "      - {code: ERR_AUD_001, name: mic, severity: warning, user_message: 麦克风启动失败, default_action: "
    "检查}\n";

// The parser itself accepts the repeated code; the two entries become one only when the catalogue
// is built.
TEST(ErrorCodesFile, CatalogueKeepsTheLaterDefinitionWithinACategory) {
  const auto parsed = parse_error_codes(kTwoCategories);
  ASSERT_TRUE(parsed) << parsed.error();
  const core::ErrorCatalogue catalogue = build_error_catalogue(*parsed);
  // Three entries less the one replaced.
  ASSERT_EQ(catalogue.size(), 2U);
  // All fields come from the second entry, with nothing mixed in from the first. `category` is the
  // key in the file, `asr`, not the prefix `ERR_ASR`.
  EXPECT_EQ(catalogue.at("ERR_ASR_001"), (core::ErrorDefinition{.code = "ERR_ASR_001",
                                                                .name = "second",
                                                                .category = "asr",
                                                                .severity = "warning",
                                                                .user_message = "超时了",
                                                                .default_action = "再试"}));
  EXPECT_EQ(catalogue.at("ERR_AUD_001").category, "audio");
}

// Category names are the exception to the duplicate rule: a repeated field is refused, but a
// repeated category parses and the later one wins.
TEST(ErrorCodesFile, CategoryNamedTwiceIsReplacedWhole) {
  const auto parsed =
      parse_error_codes(std::string(kTwoCategories) +
                        "  asr:\n"
                        "    prefix: ERR_ASR\n"
                        "    codes:\n"
                        "      - {code: ERR_ASR_009, name: n, severity: critical, user_message: m, "
                        "default_action: a}\n");
  ASSERT_TRUE(parsed) << parsed.error();
  const core::ErrorCatalogue catalogue = build_error_catalogue(*parsed);
  // `ERR_ASR_009` and `ERR_AUD_001` remain. Merging the two `asr` blocks would give three codes,
  // with `ERR_ASR_001` still among them.
  EXPECT_EQ(catalogue.size(), 2U);
  EXPECT_TRUE(catalogue.contains("ERR_ASR_009"));
  EXPECT_FALSE(catalogue.contains("ERR_ASR_001"));
}

// The catalogue is keyed by code alone, so the same code in two categories cannot appear twice.
// The text also shows what the parser leaves unchecked: the severity `s` is accepted, as is a
// prefix `X` that the code does not start with.
TEST(ErrorCodesFile, CodeListedUnderTwoCategoriesIsOneEntry) {
  const auto parsed = parse_error_codes(
      "version: 1\n"
      "categories:\n"
      "  a: {prefix: X, codes: [{code: ERR_X_001, name: n, severity: s, user_message: m, default_action: d}]}\n"
      "  b: {prefix: X, codes: [{code: ERR_X_001, name: n, severity: s, user_message: m, default_action: d}]}\n");
  ASSERT_TRUE(parsed) << parsed.error();
  const core::ErrorCatalogue catalogue = build_error_catalogue(*parsed);
  ASSERT_EQ(catalogue.size(), 1U);
  // Which category wins is deliberately left open, so code using the catalogue should not rely on
  // either one.
  EXPECT_THAT(catalogue.at("ERR_X_001").category, ::testing::AnyOf("a", "b"));
}

}  // namespace
}  // namespace talvoro::adapters
