// Seeded mutations of valid JSON records through every strict JSON reader: nothing may escape as an
// exception, and what a reader accepts must keep its contract: the text was valid UTF-8 without a NUL,
// no key given twice in an object was let through, and the value read comes back the same when written
// and read again.

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "core/config_client/config_response.hpp"
#include "core/domain_models/result_card_long_organize.hpp"
#include "core/input_bindings/builtin_bindings.hpp"
#include "core/input_bindings/input_bindings_json.hpp"
#include "support/log_capture.hpp"
#include "support/mutations.hpp"

namespace talvoro::core {
namespace {

using common::json::Json;

constexpr std::size_t kMutations = 3000;

// Counts the keys of every object as the text spells them, duplicates included.
class KeyCounter final : public nlohmann::json_sax<Json> {
 public:
  std::size_t keys = 0;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override {
    ++keys;
    return true;
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

std::size_t keys_in(const Json& value) {
  std::size_t keys = value.is_object() ? value.size() : 0;
  if (value.is_structured()) {
    for (const Json& child : value) {
      keys += keys_in(child);
    }
  }
  return keys;
}

// The breach of the strict reader's contract by an accepted text, or empty.
std::string strict_breach(const std::string& text, const Json& value) {
  if (text.find('\0') != std::string::npos) {
    return "accepted a NUL byte";
  }
  if (!common::utf8::is_valid(text)) {
    return "accepted invalid UTF-8";
  }
  if (!common::utf8::is_valid(common::json::dump(value))) {
    return "read a value that writes as invalid UTF-8";
  }
  KeyCounter counter;
  Json::sax_parse(text, &counter);
  if (counter.keys != keys_in(value)) {
    return "let a repeated key through";
  }
  return {};
}

// Runs every reader on the text; the first breach found, or empty.
std::string breach_of_readers(const std::string& text) {
  try {
    const auto parsed = common::json::parse_strict(text);
    if (parsed) {
      if (auto breach = strict_breach(text, *parsed); !breach.empty()) {
        return "parse_strict " + breach;
      }
      if (auto card = read_result_card_long_organize(*parsed)) {
        if (read_result_card_long_organize(common::json::parse_strict(common::json::dump(to_json(*card))).value()) !=
            card) {
          return "result card does not read back as written";
        }
      }
    }
    if (parse_config_response(text) && !parsed) {
      return "/config reply accepted where the strict reader refused";
    }
    if (auto bindings = parse_input_bindings(text)) {
      if (!parsed) {
        return "bindings accepted where the strict reader refused";
      }
      (void)bindings->validate();
      if (parse_input_bindings(common::json::dump(to_json(*bindings))) != bindings) {
        return "bindings do not read back as written";
      }
    }
  } catch (const std::exception& error) {
    return std::string("exception escaped: ") + error.what();
  } catch (...) {
    return "unknown exception escaped";
  }
  return {};
}

TEST(JsonReadersMutation, NoMutationBreaksAReadersContract) {
  const std::vector<std::string> samples{
      common::json::dump(to_json(default_input_bindings())),
      R"({"version":2,"bindings":[{"role":"speak","input":{"keyboard":{"primary":"f1","secondary":null}}},)"
      R"({"input":{"mouse":"x_button1"},"role":"ask"},{"input":{"hardware":3},"role":"translate"}]})",
      R"({"ok":true,"rollout":{"rollout_short_press_model_first":true},)"
      R"("server_time":"2026-12-15T11:22:16Z","extra":1})",
      R"([true,null,{"rollout_short_press_model_first":false}])",
      R"({"card_kind":"meeting","body":"周会纪要","outline":["进度","风险"],"action_items":["发邮件"],"risks":[]})",
      R"(["summary","正文 \"引号\" \u4e2d\n",["a","b"],null,["x"],["y"]])",
  };
  testing::Mutator mutator(0x7a1f0c0de, samples, {R"("ok":)", R"("bindings":)", R"({"a":1,"a":2})", "\\"});
  testing::LogCapture quiet;  // the /config reader logs every refusal
  int breaches = 0;
  for (std::size_t i = 0; i < kMutations && breaches < 5; ++i) {
    const std::string text = mutator.next();
    if (const std::string breach = breach_of_readers(text); !breach.empty()) {
      ADD_FAILURE() << breach << " on \"" << testing::printable(text) << "\"";
      ++breaches;
    }
    quiet.clear();
  }
}

}  // namespace
}  // namespace talvoro::core
