// Where a help-me-do answer comes from and where it goes, the fixed local answers, the split of error
// texts and the words recorded on completion.

#include "app/runtime/help_me_do_routes.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/help_me_do_client/help_me_do_response.hpp"

namespace talvoro::app::help_me_do {
namespace {

using core::ExecutionPath;
using core::IntentKind;
using core::MaterialKind;

// Sets just the path, the intent and the material, the inputs that most cases vary; the two
// helpers below add the gate's own words or the clarification flag.
core::HelpMeDoIntentContract contract(ExecutionPath path, IntentKind intent = IntentKind::GenerateText,
                                      MaterialKind material = MaterialKind::AsrText) {
  core::HelpMeDoIntentContract c;
  c.execution_path = path;
  c.intent = intent;
  c.primary_material = material;
  return c;
}

// Takes and returns the contract by value, so calls can be nested inside the case table.
core::HelpMeDoIntentContract with_user_message(core::HelpMeDoIntentContract c, std::string message) {
  c.user_message = std::move(message);
  return c;
}

// Flag and question are set independently because they act separately: the flag forces a
// clarification on any path, while a question without the flag is used on the clarify path.
core::HelpMeDoIntentContract with_clarification(core::HelpMeDoIntentContract c, bool flag,
                                                std::optional<std::string> question) {
  c.needs_clarification = flag;
  c.clarification_question = std::move(question);
  return c;
}

// The order of precedence is the point here. The clarification flag is looked at before the path,
// and within a local answer the gate's own message or question comes before the built-in sentence.
TEST(HelpMeDoRouteTest, EachExecutionPathFindsItsAnswer) {
  struct Case {
    std::string name;
    core::HelpMeDoIntentContract contract;
    // Many of the local cases have this switched on to show that a takeover does not draw them to
    // the agent page.
    bool agent_takeover;
    AnswerRoute route;
  };
  // The takeover moves text generation and search, but not the proxy fallback, which stays a
  // remote request with the agent on. For missing material the intent picks the sentence:
  // explaining and editing an image differ, and a missing clipboard text gets the general one.
  const Case cases[] = {
      {"text generation, agent on", contract(ExecutionPath::TextGenerate), true, AgentHandOver{}},
      {"search, agent on", contract(ExecutionPath::Search, IntentKind::Search), true, AgentHandOver{}},
      {"text generation, agent off", contract(ExecutionPath::TextGenerate), false, RemoteRequest{}},
      {"search, agent off", contract(ExecutionPath::Search, IntentKind::Search), false, RemoteRequest{}},
      {"proxy fallback, agent on", contract(ExecutionPath::ProxyUnsupportedFallback), true, RemoteRequest{}},
      {"clarification flag wins over the path",
       with_clarification(contract(ExecutionPath::TextGenerate), true, std::nullopt), true,
       LocalAnswer{"I am not sure what you want me to do. Please clarify the target."}},
      {"clarification flag with the gate's question",
       with_clarification(contract(ExecutionPath::Clarify), true, "你想处理哪段文字？"), false,
       LocalAnswer{"你想处理哪段文字？"}},
      {"clarify path with the gate's question",
       with_clarification(contract(ExecutionPath::Clarify), false, "说清楚一点？"), true, LocalAnswer{"说清楚一点？"}},
      {"clarify path without a question", contract(ExecutionPath::Clarify), true,
       LocalAnswer{"I am not sure what you want me to do. Please clarify."}},
      {"placeholder with the gate's message",
       with_user_message(contract(ExecutionPath::LocalPlaceholder, IntentKind::GenerateImage), "还不能画图"), true,
       LocalAnswer{"还不能画图"}},
      {"placeholder for image generation", contract(ExecutionPath::LocalPlaceholder, IntentKind::GenerateImage), true,
       LocalAnswer{"Image generation is not connected yet. I can draft a prompt or design brief."}},
      {"placeholder for image editing", contract(ExecutionPath::LocalPlaceholder, IntentKind::EditImage), true,
       LocalAnswer{"Image editing is not connected yet. I can format your edit instructions."}},
      {"placeholder for code review", contract(ExecutionPath::LocalPlaceholder, IntentKind::ReviewCode), true,
       LocalAnswer{"Code review is not connected to the main flow yet. Please provide a diff or file content."}},
      {"placeholder for memory writes", contract(ExecutionPath::LocalPlaceholder, IntentKind::Remember), true,
       LocalAnswer{"Memory write is not connected yet. I can format this as a note to save later."}},
      {"placeholder for recall", contract(ExecutionPath::LocalPlaceholder, IntentKind::Recall), true,
       LocalAnswer{"Memory recall is not connected yet. Please provide the relevant content."}},
      {"placeholder for anything else", contract(ExecutionPath::LocalPlaceholder, IntentKind::FileWork), true,
       LocalAnswer{"This capability is not connected yet."}},
      {"missing image to explain",
       contract(ExecutionPath::NeedsMaterial, IntentKind::Explain, MaterialKind::Image), true,
       LocalAnswer{"No image was captured. Please provide an image and retry."}},
      {"missing image to edit", contract(ExecutionPath::NeedsMaterial, IntentKind::EditImage, MaterialKind::Image),
       true, LocalAnswer{"No image was captured for editing. Please provide an image and retry."}},
      {"missing text to explain",
       contract(ExecutionPath::NeedsMaterial, IntentKind::Explain, MaterialKind::ClipboardText), true,
       LocalAnswer{"Required material was not captured. Please provide the relevant text, image, file, or code."}},
      {"missing material with the gate's message",
       with_user_message(contract(ExecutionPath::NeedsMaterial, IntentKind::EditImage), "请先复制图片"), true,
       LocalAnswer{"请先复制图片"}},
      {"unsupported", contract(ExecutionPath::Unsupported), false, LocalAnswer{"This direction is not supported yet."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For a local answer this compares the sentence as well as the kind of route, so rewording one
    // of them has to be matched in the table.
    EXPECT_EQ(choose_answer_route(c.contract, c.agent_takeover), c.route);
  }
}

// The code is searched for anywhere in the text. When a colon follows it directly, what stands
// after the colon becomes the message; otherwise the whole text is kept. A text without a usable
// code gets ERR_HMD_999 and is also kept whole.
TEST(HelpMeDoRouteTest, ParseErrorStringSplitsTheCodeOff) {
  struct Case {
    std::string name;
    std::string text;
    ErrorParts parts;
  };
  // Taken from the client's own function and not typed out, so a change in how the client words
  // its time-out shows up here as a failed split.
  const std::string timeout = core::help_me_do_client::timeout_error(std::chrono::seconds{20});
  // "request: ERR_AGENT_X1: went away" loses its prefix and splits at the colon after the code,
  // not at the first one. "ERR_ABCD" is just long enough to count as a code, while "ERR_X1" is too
  // short. In "ERR_HMD_1 x: y" the colon does not touch the code, so the message stays the full
  // text.
  const Case cases[] = {
      {"time-out", timeout, {"ERR_HMD_101", "/help-me-do 请求超时 (20s)"}},
      {"service code", "ERR_HMD_100: HTTP 503 Service Unavailable", {"ERR_HMD_100", "HTTP 503 Service Unavailable"}},
      {"code inside the text", "request: ERR_AGENT_X1: went away", {"ERR_AGENT_X1", "went away"}},
      {"no code", "connection reset", {"ERR_HMD_999", "connection reset"}},
      {"7-byte token", "ERR_X1 broke", {"ERR_HMD_999", "ERR_X1 broke"}},
      {"8-byte code", "ERR_ABCD: went away", {"ERR_ABCD", "went away"}},
      {"8-byte code without a colon", "ERR_ABCD went away", {"ERR_ABCD", "ERR_ABCD went away"}},
      {"code without a colon", "ERR_HMD_102 unreadable", {"ERR_HMD_102", "ERR_HMD_102 unreadable"}},
      {"space before the colon", "ERR_HMD_1 x: y", {"ERR_HMD_1", "ERR_HMD_1 x: y"}},
      {"bare code", "ERR_HMD_103", {"ERR_HMD_103", "ERR_HMD_103"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_error_string(c.text), c.parts);
  }
}

// Each of the three conditions is enough by itself to send the answer to the card: every card case
// breaks one and meets the other two.
TEST(HelpMeDoRouteTest, OnlyAShortAnswerWithoutACardOrASelectionIsPasted) {
  struct Case {
    std::string name;
    bool card_asked;
    std::size_t chars;
    bool selected_text;
    AnswerDelivery delivery;
  };
  // The limit is inclusive: 300 characters are still pasted and 301 are not. A length of zero
  // counts as short and gets no special treatment.
  const Case cases[] = {
      {"300 characters", false, 300, false, AnswerDelivery::PasteWhenFocused},
      {"none at all", false, 0, false, AnswerDelivery::PasteWhenFocused},
      {"301 characters", false, 301, false, AnswerDelivery::ResultCard},
      {"card asked for", true, 10, false, AnswerDelivery::ResultCard},
      {"made from the selection", false, 10, true, AnswerDelivery::ResultCard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_delivery(c.card_asked, c.chars, c.selected_text), c.delivery);
  }
}

// Several intents may share a hint, as Summarize and Explain do. An intent without a counterpart
// gives nullopt and not a default word, so callers have to handle a missing hint.
TEST(HelpMeDoRouteTest, AgentIntentHints) {
  EXPECT_EQ(map_intent_kind_to_agent_intent(IntentKind::Translate), "translate");
  EXPECT_EQ(map_intent_kind_to_agent_intent(IntentKind::Summarize), "qa");
  EXPECT_EQ(map_intent_kind_to_agent_intent(IntentKind::Explain), "qa");
  EXPECT_EQ(map_intent_kind_to_agent_intent(IntentKind::GenerateText), "draft");
  EXPECT_EQ(map_intent_kind_to_agent_intent(IntentKind::Search), "research");
  EXPECT_EQ(map_intent_kind_to_agent_intent(IntentKind::ReviewCode), std::nullopt);
  EXPECT_EQ(map_intent_kind_to_agent_intent(IntentKind::Ambiguous), std::nullopt);
}

TEST(HelpMeDoRouteTest, CompletionWords) {
  // No source gives no label at all, which is different from an empty one.
  EXPECT_EQ(source_kind_to_label(core::HelpMeDoSourceKind::None), std::nullopt);
  EXPECT_EQ(source_kind_to_label(core::HelpMeDoSourceKind::SelectedText), "selected text");
  EXPECT_EQ(source_kind_to_label(core::HelpMeDoSourceKind::ClipboardImage), "clipboard image");
  EXPECT_EQ(source_kind_to_label(core::HelpMeDoSourceKind::LocalFile), "local file");
  // The path is worked back from the provider recorded with the answer. A refusal that came with a
  // message is recorded as "fallback" and a local answer as "local_placeholder", so renaming
  // either word breaks this mapping.
  EXPECT_EQ(execution_path_for_provider("fallback"), ExecutionPath::ProxyUnsupportedFallback);
  EXPECT_EQ(execution_path_for_provider("local_placeholder"), ExecutionPath::LocalPlaceholder);
  // A model provider's name stands for text generation. The provider does not tell a search from a
  // generated text, so the path found here need not be the one the gate chose.
  EXPECT_EQ(execution_path_for_provider("qwen"), ExecutionPath::TextGenerate);
}

}  // namespace
}  // namespace talvoro::app::help_me_do
