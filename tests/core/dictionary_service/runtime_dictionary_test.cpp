/*
 * Tests the runtime dictionary from construction to use. Entries are sorted into partitions by
 * scope, and a lookup walks the domain's own partition before the unscoped one. That order decides
 * the hotword list and which alias wins. Alias application first replaces or proposes direct
 * matches, then looks for windows of text that sound like an alias and proposes those without
 * touching the text. The last tests use the shipped configuration and swap a dictionary behind the
 * shared lock.
 */
#include "core/dictionary_service/runtime_dictionary.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/config_loader/runtime_config_paths.hpp"
#include "support/doubles/text_doubles.hpp"
#include "support/log_capture.hpp"

namespace talvoro::core {
namespace {

// An empty scope puts the entry into the unscoped partition, which every lookup also reads. The
// layer decides its use: asr_hotword for hotwords, normalize for aliases.
DictEntry entry(std::string term, std::vector<std::string> aliases, std::vector<std::string> layer,
                std::vector<std::string> scope = {}, std::uint8_t priority = 50) {
  return DictEntry{std::move(term), std::move(aliases), "general", std::move(layer), std::move(scope), priority};
}

DictEntry normalize(std::string term, std::vector<std::string> aliases, std::vector<std::string> scope = {}) {
  return entry(std::move(term), std::move(aliases), {"normalize"}, std::move(scope));
}

// Copies the terms in lookup order, so a test can compare order and duplicates without depending
// on the entry pointers.
std::vector<std::string> terms(const std::vector<const DictEntry*>& entries) {
  std::vector<std::string> out;
  for (const DictEntry* e : entries) {
    out.push_back(e->term);
  }
  return out;
}

// No readings at all: only direct alias matching takes part.
const testing::FakePinyinTable kNoReadings;

// 微, 维, 威 and 薇 share one reading, while 心 xin and 星 xing, or 三 san and 山 shan, differ by one
// confused part. Characters not listed, such as Latin letters, have no reading.
const testing::FakePinyinTable kReadings{
    {U'我', "wo"},  {U'用', "yong"}, {U'微', "wei"},  {U'心', "xin"}, {U'发', "fa"},   {U'你', "ni"},
    {U'维', "wei"}, {U'信', "xin"},  {U'威', "wei"},  {U'薇', "wei"}, {U'星', "xing"}, {U'张', "zhang"},
    {U'脏', "zang"}, {U'山', "shan"}, {U'三', "san"}, {U'散', "san"}, {U'和', "he"},
};

// The four partitions are unscoped, code, general and creative. A scope yields its own entries and
// then the unscoped ones. General goes on with the other partitions, so C, listed in general and
// creative, appears twice there. A scope named twice in one entry, as in E, also yields it twice.
TEST(RuntimeDictionary, PartitionsByLowerCasedScopeInInputOrder) {
  const RuntimeDictionary dictionary({entry("A", {}, {}), entry("B", {}, {}, {"Code"}),
                                      entry("C", {}, {}, {"general", "creative"}), entry("D", {}, {}, {"CREATIVE"}),
                                      entry("E", {}, {}, {"code", "code"})},
                                     kNoReadings);
  EXPECT_EQ(dictionary.partition_count(), 4u);
  EXPECT_EQ(terms(dictionary.entries_for_scope("code")), (std::vector<std::string>{"B", "E", "E", "A"}));
  EXPECT_EQ(terms(dictionary.entries_for_scope("creative")), (std::vector<std::string>{"C", "D", "A"}));
  EXPECT_EQ(terms(dictionary.entries_for_scope("general")),
            (std::vector<std::string>{"C", "A", "B", "E", "E", "C", "D"}));
  EXPECT_EQ(terms(dictionary.entries_for_scope("customer_service")), (std::vector<std::string>{"A"}));
  EXPECT_EQ(terms(dictionary.entries_for_scope("Code")), (std::vector<std::string>{"A"}));  // exact key
  EXPECT_TRUE(RuntimeDictionary({}, kNoReadings).entries_for_scope("general").empty());
}

// The weight is the priority limited to 10, so 85 becomes 10 and 3 stays 3. The layer name is
// compared exactly, which leaves ASR_HOTWORD out, and neither duplicates nor blanks around a term
// are removed.
TEST(RuntimeDictionary, HotwordsOfTheDomainCappedAtTen) {
  const RuntimeDictionary dictionary({entry("Kubernetes", {}, {"asr_hotword"}, {"code"}, 85),
                                      entry(" 微信 ", {}, {"asr_hotword", "normalize"}, {}, 3),
                                      entry("Only normalize", {}, {"normalize"}, {"code"}, 90),
                                      entry("ASR_HOTWORD", {}, {"ASR_HOTWORD"}, {}, 90),
                                      entry("Kubernetes", {}, {"asr_hotword"}, {"code"}, 10)},
                                     kNoReadings);
  EXPECT_EQ(dictionary.hotwords_for_domain(Domain::Code),
            (std::vector<Hotword>{{"Kubernetes", 10}, {"Kubernetes", 10}, {" 微信 ", 3}}));
  EXPECT_EQ(dictionary.hotwords_for_domain(Domain::Creative), (std::vector<Hotword>{{" 微信 ", 3}}));
  EXPECT_EQ(dictionary.hotwords_for_domain(Domain::General),
            (std::vector<Hotword>{{" 微信 ", 3}, {"Kubernetes", 10}, {"Kubernetes", 10}}));
}

struct AliasCase {
  std::string text;
  // Empty when the text gives neither a replacement nor a proposal. A proposal alone still yields
  // a value, with the text unchanged and a count of 0.
  std::optional<AliasApplication> expected;
};

void expect_aliases(const RuntimeDictionary& dictionary, Domain domain, const std::vector<AliasCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(dictionary.apply_aliases_for_domain_guarded(domain, c.text), c.expected) << c.text;
  }
}

// Without candidates this describes plain replacement; with a count of 0 and candidates it
// describes proposals only.
AliasApplication applied(std::string text, std::size_t replacements, std::vector<AliasCandidate> candidates = {}) {
  return AliasApplication{std::move(text), std::move(candidates), replacements};
}

// Aliases are trimmed and matched without regard to case. Foo is skipped because its trimmed alias
// equals the term, and 热词 because its entry lacks the normalize layer.
TEST(RuntimeDictionary, ReplacesSafeAliasesAndProposesRiskyOnes) {
  const RuntimeDictionary dictionary(
      {normalize("WeChat", {"微信"}), normalize("iOS", {" ios "}), normalize("GPT-4", {"gpt4"}),
       normalize("34", {"12"}), normalize("AI", {"ai"}), normalize("微信", {"WeiXin"}), normalize("Apple", {"苹果"}),
       normalize("iPhone", {"苹果手机"}), normalize("X", {"x"}), normalize("Foo", {" Foo "}),
       entry("Hotword only", {"热词"}, {"asr_hotword"})},
      kNoReadings);
  // Chinese neighbours do not block a whole-word match, so 装ios了 changes while bios and iosx stay.
  // A match already spelled like the term still counts: ai and AI give 2. Longer aliases go first,
  // otherwise 苹果手机 would become Apple手机. Repeated risky matches yield one proposal, spelled like
  // the first.
  expect_aliases(dictionary, Domain::General,
                 {
                     {"", std::nullopt},
                     {"没有可替换的", std::nullopt},
                     {"微信和微信", applied("WeChat和WeChat", 2)},
                     {"ios IOS Ios", applied("iOS iOS iOS", 3)},
                     {"bios iosx 装ios了", applied("bios iosx 装iOS了", 1)},  // whole words only
                     {"用gpt4和GPT4", applied("用gpt4和GPT4", 0, {{"gpt4", "GPT-4"}})},
                     {"GPT4 gpt4", applied("GPT4 gpt4", 0, {{"GPT4", "GPT-4"}})},  // first match as written
                     {"chatgpt4", std::nullopt},
                     {"12 2012 120 12号", applied("34 2012 120 34号", 2)},
                     {"email ai AI助手 aid", applied("email AI AI助手 aid", 2)},
                     {"加WEIXIN", applied("加WeChat", 2)},  // the longer alias first: WeiXin → 微信 → WeChat
                     {"苹果手机和苹果", applied("iPhone和Apple", 2)},
                     {"x Foo 热词", std::nullopt},
                 });
}

// The first replacement uses up the alias text, so later entries with the same alias find nothing
// and the count stays 1. Code and Creative prefer their own entry; CustomerService has none and
// falls back to the unscoped one.
TEST(RuntimeDictionary, FirstAliasInScopeOrderWins) {
  const RuntimeDictionary dictionary(
      {normalize("通用", {"同名"}), normalize("代码", {"同名"}, {"code"}), normalize("创作", {"同名"}, {"creative"})},
      kNoReadings);
  EXPECT_EQ(dictionary.apply_aliases_for_domain_guarded(Domain::Code, "同名"), applied("代码", 1));
  EXPECT_EQ(dictionary.apply_aliases_for_domain_guarded(Domain::General, "同名"), applied("通用", 1));
  EXPECT_EQ(dictionary.apply_aliases_for_domain_guarded(Domain::Creative, "同名"), applied("创作", 1));
  EXPECT_EQ(dictionary.apply_aliases_for_domain_guarded(Domain::CustomerService, "同名"), applied("通用", 1));
}

// Two of the five aliases of the first entry remain: the repeated 维信 is counted once, v has no
// reading, and the single character 维 does not qualify. 散星 is left out because its entry has no
// normalize layer.
TEST(RuntimeDictionary, NearSoundAliasesNeedAReadingForEveryCharacter) {
  // The summary line is written during construction, so the capture must come first.
  testing::LogCapture logs;
  const RuntimeDictionary dictionary({normalize("微信", {"维信", " 威信 ", "维信", "v信", "维"}),
                                      normalize("微信号", {"维信信信信信信信信"}), entry("三星", {"散星"}, {})},
                                     kReadings);
  EXPECT_EQ(dictionary.near_sound_alias_count(), 2u);  // 维信 and 威信
  EXPECT_TRUE(logs.contains("[dictionary] 运行时词典已构建: entries=3, partitions=1, near_sound_aliases=2"));
}

TEST(RuntimeDictionary, ProposesTheBestNearSoundWindowWithoutChangingTheText) {
  const RuntimeDictionary dictionary({normalize("三星", {"散星"}), normalize("微信", {"维信", "威信"}),
                                      normalize("GPT-4", {"gpt4"}), normalize("张三", {"脏三"})},
                                     kReadings);
  // Six Chinese characters and 294 letters make exactly 300, the longest text still scanned for
  // near sounds.
  const std::string long_text = "我用微心发你" + std::string(294, 'a');  // 300 characters
  expect_aliases(dictionary, Domain::General,
                 {
                     {"我用微心发你", applied("我用微心发你", 0, {{"微心", "微信"}})},
                     {"我用微信发你", std::nullopt},                          // the term itself is not proposed
                     {"维信", applied("微信", 1)},                            // replaced first, then it is the term
                     {"维星和微心", applied("维星和微心", 0, {{"微心", "微信"}})},  // 1.0 beats 0.9
                     {"微心和薇心", applied("微心和薇心", 0, {{"微心", "微信"}})},  // a tie keeps the earlier
                     {"维星", applied("维星", 0, {{"维星", "微信"}})},        // (1.0 + 0.8) / 2 passes
                     {"张山", std::nullopt},                                  // (0.8 + 0.8) / 2 does not
                     {"微a心", std::nullopt},
                     {"gpt4 山星 微心", applied("gpt4 山星 微心", 0, {{"gpt4", "GPT-4"}, {"微心", "微信"}, {"山星", "三星"}})},
                     {long_text, applied(long_text, 0, {{"微心", "微信"}})},
                     {long_text + "a", std::nullopt},  // 301 characters
                 });
}

// The text starts with two bytes of an unfinished three-byte character and has a stray FF in the
// middle. Both must come back unchanged, and neither may hide the near-sound match or the
// whole-word ios after them.
TEST(RuntimeDictionary, BrokenUtf8IsScannedCharacterByCharacter) {
  const RuntimeDictionary dictionary({normalize("微信", {"维信"}), normalize("iOS", {"ios"})}, kReadings);
  const std::string broken = "\xE5\xBE微心\xFF ios";
  EXPECT_EQ(dictionary.apply_aliases_for_domain_guarded(Domain::General, broken),
            applied("\xE5\xBE微心\xFF iOS", 1, {{"微心", "微信"}}));
}

// 微心 would score 1.0 against 维信, so the missing layer is what keeps it from being proposed.
TEST(RuntimeDictionary, NearSoundPassSkipsEntriesWithoutTheNormalizeLayer) {
  const RuntimeDictionary dictionary({entry("微信", {"维信"}, {"asr_hotword"})}, kReadings);
  EXPECT_EQ(dictionary.near_sound_alias_count(), 0u);
  EXPECT_EQ(dictionary.apply_aliases_for_domain_guarded(Domain::General, "我用微心发你"), std::nullopt);
}

// These results rest on the entries under configs, so a change to those files can break this test
// without any code change. 法货 and 派森 are replaced outright, while 微心 and Git Hub are only
// proposed.
TEST(RuntimeDictionary, WorksWithTheShippedDictionaryAndTheUnihanTable) {
  const adapters::RuntimeConfigPaths paths(TALVORO_SOURCE_DIR "/configs");
  const RuntimeDictionary dictionary(paths.load_all_dictionaries());
  EXPECT_EQ(dictionary.apply_aliases_for_domain_guarded(Domain::CustomerService, "今天法货"), applied("今天发货", 1));
  EXPECT_EQ(dictionary.apply_aliases_for_domain_guarded(Domain::Code, "扫二位码"), applied("扫二维码", 1));
  EXPECT_EQ(dictionary.apply_aliases_for_domain_guarded(Domain::General, "加我微心"),
            applied("加我微心", 0, {{"微心", "微信"}}));
  EXPECT_EQ(dictionary.apply_aliases_for_domain_guarded(Domain::Code, "打开Git Hub"),
            applied("打开Git Hub", 0, {{"Git Hub", "GitHub"}}));
  EXPECT_EQ(dictionary.apply_aliases_for_domain_guarded(Domain::Code, "用派森写"), applied("用Python写", 1));
  const auto code_hotwords = dictionary.hotwords_for_domain(Domain::Code);
  ASSERT_FALSE(code_hotwords.empty());
  EXPECT_EQ(code_hotwords.front(), (Hotword{"GitHub", 10}));
}

TEST(InstallRuntimeDictionary, SwapsTheSharedDictionaryOrReportsAPoisonedLock) {
  SharedDictionary shared(std::make_unique<const RuntimeDictionary>(std::vector<DictEntry>{}));
  ASSERT_TRUE(dictionary_service::install_runtime_dictionary(
                  shared, {entry("GitHub", {}, {"asr_hotword"}, {}, 80)})
                  .has_value());
  {
    // The value is unwrapped in steps: the result, the read guard, then the owning pointer. The
    // block ends the guard before the write lock is taken below.
    auto reader = shared.read();
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ((**reader)->hotwords_for_domain(Domain::Code), (std::vector<Hotword>{{"GitHub", 10}}));
  }
  // The exception leaves the block while the write guard is alive, and unwinding through it marks
  // the lock as poisoned. The empty handler is enough because only that mark matters; the next
  // install must then return an error instead of swapping.
  try {
    auto writer = shared.lock();
    throw std::runtime_error("a rebuild failed half-way");
  } catch (const std::runtime_error&) {
  }
  const auto result = dictionary_service::install_runtime_dictionary(shared, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "dictionary service lock failed: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace talvoro::core
