// The accessibility reads over the desktop model's focused field, as tables over field states.

#include "platform/macos/ax_context/ax_context.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "support/desktop_model.hpp"
#include "support/log_capture.hpp"

namespace talvoro::platform {
namespace {

namespace attr = ax_attribute;

// Cases compare whole log lines, so a change of wording in the reader has to be repeated here.
constexpr std::string_view kOutOfRange = "[ax_context] AXSelectedTextRange 越界（range 与 AXValue 不一致）→ Failed";
constexpr std::string_view kNegative = "[ax_context] AXSelectedTextRange 含负值 → Failed";

// "ab", U+1D4B3 (two UTF-16 units), "c": 5 units.
const std::string kWide = "ab\U0001D4B3c";

// Takes the texts in reading order (before, selected, after), while `UiaContext` is filled as
// before, after, selected. The swap below is deliberate: passing the arguments straight through
// would exchange the selection and the text after it.
UiaContext text_context(std::optional<std::string> before, std::optional<std::string> selected,
                        std::optional<std::string> after, InsertMode mode) {
  return UiaContext{std::move(before), std::move(after), std::move(selected), mode, UiaProbeSource::TextPattern};
}

// One field state and what a read of it must give. `setup` runs on the application after the
// editor has opened with `value`, so it can move the caret, override single attributes or remove
// the field altogether.
struct ContextCase {
  const char* name;
  std::string value;
  std::function<void(HostApplication&)> setup;
  UiaContext expected;
  std::vector<std::string> lines;  // the "[ax_context]" lines
};

HostAxRange range(std::int64_t location, std::int64_t length) { return HostAxRange{location, length}; }

// Location and length count UTF-16 units, and a length of 0 is a plain caret. This sets the
// model's own selection; cases with negative numbers go through `overrides` instead. The
// application must still have a field.
void caret(HostApplication& app, std::int64_t location, std::int64_t length = 0) {
  app.field->selection = range(location, length);
}

// An editor opens with its caret at the end, which is why the "caret at the end" case needs no
// setup. The expected mode follows from the texts: a selection gives ReplaceSelection, a caret
// with text after it Insert, and a caret with nothing after it Append.
TEST(AxContext, ReadsTheTextAroundTheCaretOrFailsForEveryInconsistentState) {
  // Both lengths lie above the caps: of the 300 units before the selection 200 are expected back,
  // and of the 2500 selected 2000.
  const std::string long_before(300, 'b');
  const std::string long_selection(2500, 's');
  // In `kWide` the wide character takes units 2 and 3 and "c" is unit 4. A caret at 3 would split
  // the pair, so it moves to 4 and reads the same as the case before it. A range that runs past
  // the end is not clamped: 3 + 5 = 8 is beyond the 5 units of "hello", so the read fails.
  const ContextCase cases[] = {
      {"empty field, caret at 0", "", [](HostApplication&) {}, text_context({}, {}, {}, InsertMode::Append), {}},
      {"caret after the wide character", kWide, [](HostApplication& app) { caret(app, 4); },
       text_context("ab\U0001D4B3", {}, "c", InsertMode::Insert), {}},
      {"caret inside the wide character moves forward", kWide, [](HostApplication& app) { caret(app, 3); },
       text_context("ab\U0001D4B3", {}, "c", InsertMode::Insert), {}},
      {"caret at the start", "hello", [](HostApplication& app) { caret(app, 0); },
       text_context({}, {}, "hello", InsertMode::Insert), {}},
      {"caret at the end", "hello", [](HostApplication&) {}, text_context("hello", {}, {}, InsertMode::Append), {}},
      {"whole value selected", "hello", [](HostApplication& app) { caret(app, 0, 5); },
       text_context({}, "hello", {}, InsertMode::ReplaceSelection), {}},
      {"selection in the middle", "one two three", [](HostApplication& app) { caret(app, 4, 3); },
       text_context("one ", "two", " three", InsertMode::ReplaceSelection), {}},
      {"long texts are capped", long_before + long_selection,
       [&](HostApplication& app) { caret(app, 300, 2500); },
       text_context(std::string(200, 'b'), std::string(2000, 's'), {}, InsertMode::ReplaceSelection), {}},
      {"range beyond the value", "hello", [](HostApplication& app) { caret(app, 3, 5); }, UiaContext::failed(),
       {std::string(kOutOfRange)}},
      {"negative location", "hello",
       [](HostApplication& app) { app.field->overrides[std::string(attr::kSelectedTextRange)] = range(-1, 0); },
       UiaContext::failed(), {std::string(kNegative)}},
      {"negative length on an empty value", "",
       [](HostApplication& app) { app.field->overrides[std::string(attr::kSelectedTextRange)] = range(0, -2); },
       UiaContext::failed(), {std::string(kNegative)}},
      {"caret beyond an empty value", "", [](HostApplication& app) { caret(app, 1); }, UiaContext::failed(),
       {std::string(kOutOfRange)}},
      {"selected text that is not the range's slice", "hello",
       [](HostApplication& app) {
         // The range cuts "he" out of the value while the field claims "hel". The reader does not
         // pick one of the two; it fails, since offsets that disagree with the text cannot be
         // relied on.
         caret(app, 0, 2);
         app.field->overrides[std::string(attr::kSelectedText)] = HostAxValue(std::string("hel"));
       },
       UiaContext::failed(), {"[ax_context] AXSelectedText 与切片不一致（坐标系分歧）→ Failed"}},
      {"placeholder shown as the value with zero characters", "",
       [](HostApplication& app) {
         app.field->placeholder = "Type a message";
         // The field is empty but shows its placeholder as the value. The count of zero characters
         // gives it away, and the log names that as the evidence.
         app.field->reports_placeholder_as_value = true;
       },
       text_context({}, {}, {}, InsertMode::Append),
       {"[ax_context] placeholder filtered: surface=context, evidence=LogicalValueEmpty"}},
      {"value equal to the placeholder and no count", "Search\n",
       [](HostApplication& app) {
         // The value has a line break that the placeholder lacks, and the two still count as
         // equal.
         app.field->placeholder = "Search";
         // An override holding `nullopt` makes the attribute unavailable; having no override
         // leaves the model's own answer. With no count to go by, comparing the texts has to
         // decide.
         app.field->overrides[std::string(attr::kNumberOfCharacters)] = std::nullopt;
       },
       text_context({}, {}, {}, InsertMode::Append),
       {"[ax_context] placeholder filtered: surface=context, evidence=ExplicitPlaceholderMatch"}},
      {"negative count reads as unknown", "Search",
       [](HostApplication& app) {
         app.field->placeholder = "Search";
         // A count of -5 cannot be a length, so it is treated like a missing one and the texts are
         // compared again. The next case has the same value and placeholder but an ordinary count,
         // and its text is kept as real content.
         app.field->overrides[std::string(attr::kNumberOfCharacters)] = HostAxValue(std::int64_t{-5});
       },
       text_context({}, {}, {}, InsertMode::Append),
       {"[ax_context] placeholder filtered: surface=context, evidence=ExplicitPlaceholderMatch"}},
      {"a positive count is never a placeholder", "Search",
       [](HostApplication& app) { app.field->placeholder = "Search"; },
       text_context("Search", {}, {}, InsertMode::Append), {}},
      {"no selection range", "hello",
       [](HostApplication& app) { app.field->overrides[std::string(attr::kSelectedTextRange)] = std::nullopt; },
       UiaContext{{}, {}, {}, InsertMode::Append, UiaProbeSource::ValuePattern},
       {"[ax_context] AXValue 可读但无 AXSelectedTextRange → ValuePattern(仅遥测)"}},
      {"a range of the wrong type", "hello",
       [](HostApplication& app) {
         // A range that is not of the range type is handled as if it were absent: the value is
         // known to be readable, but no text is handed out and only the source of the result
         // changes.
         app.field->overrides[std::string(attr::kSelectedTextRange)] = HostAxValue(std::string("0,0"));
       },
       UiaContext{{}, {}, {}, InsertMode::Append, UiaProbeSource::ValuePattern},
       {"[ax_context] AXValue 可读但无 AXSelectedTextRange → ValuePattern(仅遥测)"}},
      {"no value", "hello",
       [](HostApplication& app) { app.field->overrides[std::string(attr::kValue)] = std::nullopt; },
       UiaContext::failed(), {}},
      {"no value and no range", "hello",
       [](HostApplication& app) {
         // The missing value settles the result: with a range or without one, the read fails and
         // logs nothing.
         app.field->overrides[std::string(attr::kValue)] = std::nullopt;
         app.field->overrides[std::string(attr::kSelectedTextRange)] = std::nullopt;
       },
       UiaContext::failed(), {}},
      {"oversized field", "hello",
       [](HostApplication& app) {
         // The value itself is still "hello", so the refusal rests on the reported count alone,
         // one above the limit of 500,000.
         app.field->overrides[std::string(attr::kNumberOfCharacters)] = HostAxValue(std::int64_t{500'001});
       },
       UiaContext::failed(), {"[ax_context] 焦点元素文本超限（utf16>500000）→ Failed"}},
      {"sensitive window title", "hunter2", [](HostApplication& app) { app.window->title = "  Sign In - Bank  "; },
       UiaContext::failed(), {"[ax_context] 焦点窗口标题命中敏感关键词 → 跳过读取"}},
      {"no focused field", "hello", [](HostApplication& app) { app.field.reset(); }, UiaContext::failed(),
       {"[ax_context] 焦点元素不可得（无文本焦点或 app 不暴露 AX）→ Failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case keeps overrides and selections from leaking into the next.
    testing::DesktopModel model;
    const HostPid notes = model.open_editor("com.example.notes", "Notes", c.value);
    model.desktop.edit(notes, c.setup);
    AxContext reads(model.desktop);
    // Capture starts after the setup, so the lines compared below come from the read.
    testing::LogCapture log;
    EXPECT_EQ(reads.read_context(), c.expected);
    // The lists must be equal, so an unexpected extra line fails the case, and an empty list means
    // the read stays silent.
    EXPECT_EQ(log.with_prefix("[ax_context]"), c.lines);
  }
}

TEST(AxContext, WithoutTrustNothingIsRead) {
  testing::DesktopModel model;
  model.open_editor("com.example.notes", "Notes", "hello");
  model.desktop.set_ax_trusted(false);
  AxContext reads(model.desktop);
  testing::LogCapture log;
  EXPECT_EQ(reads.read_context(), UiaContext::failed());
  // Checked before the next two calls, so it covers the lines of `read_context` alone.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[ax_context] 辅助功能未授权 → 光标上下文降级(Failed)"});
  EXPECT_EQ(reads.read_full_text(), std::nullopt);
  EXPECT_EQ(reads.focused_window_frame(), std::nullopt);
  // Covers all three calls above: the trust check has to come before the first attribute request,
  // not after a failed one.
  EXPECT_EQ(model.desktop.ax_reads_started(), 0u);
}

TEST(AxContext, EveryElementAskedGetsTheShortMessagingTimeout) {
  testing::DesktopModel model;
  model.open_editor("com.example.notes", "Notes", "hello");
  AxContext reads(model.desktop);
  reads.read_context();
  // One `read_context` sets the timeout twice, 0.1 each time. Asking one more element would
  // lengthen this list.
  EXPECT_EQ(model.desktop.ax_messaging_timeouts(), (std::vector<double>{0.1, 0.1}));
}

TEST(AxContext, ReadsTheWholeValueUnlessItIsAPlaceholderBlankOversizedOrSensitive) {
  struct Case {
    const char* name;
    std::string value;
    std::function<void(HostApplication&)> setup;
    std::optional<std::string> expected;
    std::vector<std::string> lines;
  };
  // The limit here is far lower than for the context read: 6000 characters pass and 10,001 give
  // nothing. Text is returned with its outer white space, but a value made only of white space
  // counts as none, and the wide space U+3000 is included in that.
  const Case cases[] = {
      {"plain value, untrimmed", " hello \n", [](HostApplication&) {}, " hello \n", {}},
      {"6000 characters", std::string(6000, 'x'), [](HostApplication&) {}, std::string(6000, 'x'), {}},
      {"over 10,000 units", std::string(10'001, 'x'), [](HostApplication&) {}, std::nullopt, {}},
      {"only white space", " \u3000\n", [](HostApplication&) {}, std::nullopt, {}},
      {"empty", "", [](HostApplication&) {}, std::nullopt, {}},
      {"placeholder", "",
       [](HostApplication& app) {
         // The same evidence as in the context read, but the log line names the other surface, so
         // the two can be told apart.
         app.field->placeholder = "Type a message";
         app.field->reports_placeholder_as_value = true;
       },
       std::nullopt, {"[ax_context] placeholder filtered: surface=full_text, evidence=LogicalValueEmpty"}},
      {"sensitive window", "secret", [](HostApplication& app) { app.window->title = "验证码"; }, std::nullopt,
       {"[ax_context] 焦点窗口标题命中敏感关键词 → 跳过读取"}},
      {"no value", "hello",
       [](HostApplication& app) { app.field->overrides[std::string(attr::kValue)] = HostAxValue(std::int64_t{1}); },
       std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DesktopModel model;
    const HostPid notes = model.open_editor("com.example.notes", "Notes", c.value);
    model.desktop.edit(notes, c.setup);
    AxContext reads(model.desktop);
    testing::LogCapture log;
    EXPECT_EQ(reads.read_full_text(), c.expected);
    // Compares every captured line, not only those with the "[ax_context]" prefix.
    EXPECT_EQ(log.lines(), c.lines);
  }
}

TEST(AxContext, TheWindowFrameNeedsAPositionAndAPositiveSize) {
  testing::DesktopModel model;
  const HostPid notes = model.open_editor("com.example.notes", "Notes");
  AxContext reads(model.desktop);
  EXPECT_EQ(reads.focused_window_frame(), (WindowFrame{10, 20, 800, 600}));

  // A height of 0 is enough to reject the frame, although the width and the position are still
  // good.
  model.desktop.edit(notes, [](HostApplication& app) { app.window->size = HostAxSize{800, 0}; });
  EXPECT_EQ(reads.focused_window_frame(), std::nullopt);
  model.desktop.edit(notes, [](HostApplication& app) {
    // The size is made valid again first, so that the missing position alone explains the empty
    // result.
    app.window->size = HostAxSize{800, 600};
    app.window->position.reset();
  });
  EXPECT_EQ(reads.focused_window_frame(), std::nullopt);
  model.desktop.set_frontmost(std::nullopt);
  EXPECT_EQ(reads.focused_window_frame(), std::nullopt);
}

}  // namespace
}  // namespace talvoro::platform
