// Seeded mutations of valid configuration files through every YAML file parser. The whole run happens in
// a child process with a time limit, so a mutation that hangs or crashes a parser fails this test instead
// of the test run; inside, no exception may escape, and what is accepted must hold usable numbers.

#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/config_loader/config_file_parsers.hpp"
#include "support/mutations.hpp"
#include "support/time_limit.hpp"

namespace talvoro::adapters {
namespace {

constexpr std::size_t kMutations = 2000;

const std::vector<std::string> kSamples{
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
    "    note: com.apple.Terminal\n",
    "version: v1\napplies_to_processes: [Safari, Arc]\n"
    "rules:\n"
    "  - name: chat\n"
    "    priority: 90\n"
    "    keywords: [微信, Slack]\n"
    "    domain: general\n"
    "    scene: chat_reply\n"
    "    confidence: 0x1\n",
    "version: 1\n"
    "categories:\n"
    "  asr:\n"
    "    prefix: ERR_ASR\n"
    "    codes:\n"
    "      - {code: ERR_ASR_001, name: first, severity: error, user_message: 超时, default_action: 重试}\n"
    "  audio: {prefix: ERR_AUD, codes: [{code: ERR_AUD_001, name: mic, severity: warning, user_message: m, "
    "default_action: d}]}\n",
    "version: 2\n"
    "entries:\n"
    "  - term: GitHub\n"
    "    aliases: [git hub, 吉特哈布]\n"
    "    entry_type: brand\n"
    "    layer: [asr_hotword, normalize]\n"
    "    scope: [code]\n"
    "    priority: 80\n"
    "  - term: &t 二维码\n"
    "    aliases: [*t, '码']\n",
    "---\nversion: a\n...\n",
};

bool finite_confidences(const ProcessMapConfig& config) {
  for (const auto& entry : config.processes) {
    if (!std::isfinite(entry.confidence)) {
      return false;
    }
  }
  return true;
}

bool finite_confidences(const core::BrowserTitleRulesConfig& config) {
  for (const auto& rule : config.rules) {
    if (!std::isfinite(rule.confidence)) {
      return false;
    }
  }
  return true;
}

// Every parser on the text; the first breach, or empty.
std::string breach_of_parsers(const std::string& text) {
  try {
    if (const auto map = parse_process_map(text); map && !finite_confidences(*map)) {
      return "process map accepted a confidence that is not finite";
    }
    if (const auto rules = parse_browser_title_rules(text); rules && !finite_confidences(*rules)) {
      return "title rules accepted a confidence that is not finite";
    }
    (void)parse_error_codes(text);
    (void)parse_dictionary_file(text);
  } catch (const std::exception& error) {
    return std::string("exception escaped: ") + error.what();
  } catch (...) {
    return "unknown exception escaped";
  }
  return {};
}

TEST(YamlFilesMutation, NoMutationHangsCrashesOrThrows) {
  const auto run = testing::run_in_child_within(std::chrono::seconds{30}, [] {
    testing::Mutator mutator(0x5eed0f11e5, kSamples,
                             {",", "[a],", "&a ,", "---\n", "...\n", "? ", "!!str ", "*t", "- ", ": ", "|\n  "});
    for (std::size_t i = 0; i < kMutations; ++i) {
      const std::string text = mutator.next();
      if (const std::string breach = breach_of_parsers(text); !breach.empty()) {
        return breach + " on \"" + testing::printable(text) + "\"";
      }
    }
    return std::string();
  });
  ASSERT_EQ(testing::describe(run.outcome), "finished");
  EXPECT_EQ(run.result, "");
}

}  // namespace
}  // namespace talvoro::adapters
