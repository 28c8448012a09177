// The whole local text path of a short dictation: route, dictionary aliases with the near-sound pass,
// the rule engine and the polish before pasting, on a 200-character mixed Chinese/English text with a
// 500-entry dictionary (the shipped entries plus generated ones).

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "adapters/config_loader/runtime_config_paths.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/dictionary_service/runtime_dictionary.hpp"
#include "core/overlap_dedup/overlap_text.hpp"
#include "core/router/process_map_router.hpp"
#include "core/rule_engine/short_press_rule_engine.hpp"

namespace {

using namespace talvoro;

constexpr std::size_t kDictionarySize = 500;

// Common characters, so that generated aliases have readings and some of them sound like the text.
constexpr std::u32string_view kHan = U"的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处理府研质";

std::string han_word(std::mt19937& random, std::size_t chars) {
  std::uniform_int_distribution<std::size_t> pick(0, kHan.size() - 1);
  std::string word;
  for (std::size_t i = 0; i < chars; ++i) {
    common::utf8::append(word, kHan[pick(random)]);
  }
  return word;
}

std::string latin_word(std::mt19937& random, std::size_t letters) {
  std::uniform_int_distribution<int> pick('a', 'z');
  std::string word;
  for (std::size_t i = 0; i < letters; ++i) {
    word.push_back(static_cast<char>(pick(random)));
  }
  return word;
}

std::vector<core::DictEntry> dictionary_entries(const adapters::RuntimeConfigPaths& paths) {
  std::vector<core::DictEntry> entries = paths.load_all_dictionaries();
  std::mt19937 random(20250601);
  const std::vector<std::string> scopes = {"code", "customer_service", "creative", "general"};
  for (std::size_t i = 0; entries.size() < kDictionarySize; ++i) {
    core::DictEntry entry;
    if (i % 3 == 0) {
      entry.term = "Term" + latin_word(random, 6);
      entry.aliases = {latin_word(random, 5), latin_word(random, 4) + " " + latin_word(random, 3)};
    } else {
      entry.term = han_word(random, 2 + i % 3);
      entry.aliases = {han_word(random, 2 + i % 3), han_word(random, 2 + (i + 1) % 4)};
    }
    entry.layer = {"asr_hotword", "normalize"};
    if (i % 5 != 0) {
      entry.scope = {scopes[i % scopes.size()]};
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// About 200 characters: Chinese with English terms, a shipped alias, a near-sound stretch of 微信
// (微心) and doubled marks for the rule engine.
std::string dictation() {
  std::string text =
      "今天下午三点我们在会议室讨论一下新版本的 release plan，，顺便把 github 上的 issue 整理一下。"
      "然后用微心发你一份 json 格式的接口文档，里面有 api 的说明和 typescript 的类型定义……"
      "另外客户说二位码扫不出来，麻烦检查一下 https 证书是不是过期了，还有 docker 镜像需要重新构建"
      "，最后记得更新一下 React 组件的文档和测试用例，周五之前发布到生产环境";
  return text;
}

void BM_ShortPressTextPath(benchmark::State& state) {
  common::log::set_sink([](std::string_view) {});  // the rule engine's lines still get formatted
  const adapters::RuntimeConfigPaths paths(TALVORO_CONFIG_SOURCE_DIR);
  auto processes = paths.load_process_map();
  auto title_rules = paths.load_browser_title_rules();
  const core::ProcessMapRouter router(processes.value_or(std::vector<core::ProcessMapEntry>{}),
                                      title_rules.value_or(core::BrowserTitleRulesConfig{}));
  const core::RuntimeDictionary dictionary(dictionary_entries(paths));
  const core::ShortPressRuleEngine rules;
  const core::FocusSnapshot focus{"Google Chrome", "com.google.Chrome", "Slack | 项目群"};
  const std::string text = dictation();
  const std::string before_caret = "会议纪要：今天下午三点我们在会议室";
  state.counters["chars"] = static_cast<double>(common::utf8::char_count(text));

  for (auto _ : state) {
    const core::RouteDecision route = router.route(focus);
    auto aliased = dictionary.apply_aliases_for_domain_guarded(route.domain, text);
    std::string cleaned = rules.clean_short_press(aliased ? aliased->text : text);
    cleaned = core::overlap_dedup::trim_overlap(before_caret, cleaned);
    cleaned = core::overlap_dedup::polish_context_boundaries(before_caret, cleaned, std::nullopt);
    cleaned = core::overlap_dedup::polish_terminal_punctuation_for_injection(cleaned, false);
    benchmark::DoNotOptimize(cleaned);
  }
  common::log::set_sink({});
}
BENCHMARK(BM_ShortPressTextPath)->Unit(benchmark::kMicrosecond);

}  // namespace
