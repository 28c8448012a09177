/*
 * Maps a gate contract, an answer's length or an error text to a decision, with no state and no
 * input or output, so equal arguments give equal results. The pipeline asks choose_answer_route
 * who answers and uses the variant it gets back to spawn the matching task. When the answer
 * returns, the completion handlers ask answer_delivery whether it is pasted or shown. Two private
 * helpers supply the texts for local answers that bring none of their own.
 */
#include "app/runtime/help_me_do_routes.hpp"

namespace talvoro::app::help_me_do {
namespace {

using core::ExecutionPath;
using core::IntentKind;

constexpr std::string_view kUnknownErrorCode = "ERR_HMD_999";
// "ERR_" and at least four more bytes make a code.
constexpr std::size_t kShortestCodeBytes = 8;

// Used when the contract has no message of its own. Intents without a case share the general
// sentence, so a new intent still gets an answer.
std::string placeholder_text(IntentKind intent) {
  switch (intent) {
    case IntentKind::GenerateImage:
      return "Image generation is not connected yet. I can draft a prompt or design brief.";
    case IntentKind::EditImage:
      return "Image editing is not connected yet. I can format your edit instructions.";
    case IntentKind::ReviewCode:
      return "Code review is not connected to the main flow yet. Please provide a diff or file content.";
    case IntentKind::Remember:
      return "Memory write is not connected yet. I can format this as a note to save later.";
    case IntentKind::Recall:
      return "Memory recall is not connected yet. Please provide the relevant content.";
    default:
      return "This capability is not connected yet.";
  }
}

// Explain gets the image wording only when an image was its primary material, while EditImage gets
// it regardless. Explaining selected text therefore ends at the general sentence.
std::string missing_material_text(const core::HelpMeDoIntentContract& contract) {
  if (contract.intent == IntentKind::Explain && contract.primary_material == core::MaterialKind::Image) {
    return "No image was captured. Please provide an image and retry.";
  }
  if (contract.intent == IntentKind::EditImage) {
    return "No image was captured for editing. Please provide an image and retry.";
  }
  return "Required material was not captured. Please provide the relevant text, image, file, or code.";
}

}  // namespace

AnswerRoute choose_answer_route(const core::HelpMeDoIntentContract& contract, bool agent_takeover_active) {
  // Checked before the path, so an unclear instruction is answered with a question even when its
  // path is Search and take-over is on.
  if (contract.needs_clarification) {
    return LocalAnswer{
        contract.clarification_question.value_or("I am not sure what you want me to do. Please clarify the target.")};
  }
  switch (contract.execution_path) {
    case ExecutionPath::LocalPlaceholder:
      // A message in the contract wins; the placeholder is built either way, because value_or
      // evaluates its argument first.
      return LocalAnswer{contract.user_message.value_or(placeholder_text(contract.intent))};
    case ExecutionPath::Clarify:
      return LocalAnswer{contract.clarification_question.value_or("I am not sure what you want me to do. Please clarify.")};
    case ExecutionPath::NeedsMaterial:
      return LocalAnswer{contract.user_message.value_or(missing_material_text(contract))};
    case ExecutionPath::Unsupported:
      return LocalAnswer{"This direction is not supported yet."};
    case ExecutionPath::TextGenerate:
    case ExecutionPath::Search:
      if (agent_takeover_active) {
        return AgentHandOver{};
      }
      return RemoteRequest{};
    // Goes to the service whatever the take-over setting says, which is why it does not share the
    // case above.
    case ExecutionPath::ProxyUnsupportedFallback:
      return RemoteRequest{};
  }
  // Reached only by a value that none of the cases names; it gets the same answer as Unsupported.
  return LocalAnswer{"This direction is not supported yet."};
}

AnswerDelivery answer_delivery(bool card_asked, std::size_t text_chars, bool selected_text) {
  // Any one of the three is enough. With the first two false, 300 characters are pasted and 301
  // are not; an empty text counts as short.
  if (card_asked || selected_text || text_chars > kCardThresholdChars) {
    return AnswerDelivery::ResultCard;
  }
  return AnswerDelivery::PasteWhenFocused;
}

// Several intents may share a hint, so the intent cannot be recovered from it. Those without a
// case give nullopt, and the task is then attached without a hint.
std::optional<std::string> map_intent_kind_to_agent_intent(IntentKind intent) {
  switch (intent) {
    case IntentKind::Translate:
      return "translate";
    case IntentKind::Summarize:
    case IntentKind::Explain:
      return "qa";
    case IntentKind::GenerateText:
      return "draft";
    case IntentKind::Search:
      return "research";
    default:
      return std::nullopt;
  }
}

// Tries the strict form "code: message" first, then a bare code followed by a space or the end.
// Only the first "ERR_" in the text is looked at.
ErrorParts parse_error_string(std::string_view text) {
  const std::size_t start = text.find("ERR_");
  if (start == std::string_view::npos) {
    return ErrorParts{std::string(kUnknownErrorCode), std::string(text)};
  }
  // Whatever stands before the code is left out of the strict form: "timeout ERR_HMD_101: late"
  // starts at 8, has its colon at 11 and gives "ERR_HMD_101" with "late".
  const std::string_view rest = text.substr(start);
  const std::size_t colon = rest.find(": ");
  // The search for a space rejects a colon that belongs to later words. In "ERR_HMD_101 at stage:
  // x" the part before the colon has spaces, so the code is found below and the whole text stays
  // as the message.
  if (colon != std::string_view::npos && colon >= kShortestCodeBytes &&
      rest.substr(0, colon).find(' ') == std::string_view::npos) {
    return ErrorParts{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 2))};
  }
  // Without a space, find returns npos and substr takes the rest of the text. "ERR_42 failed"
  // gives 6 bytes, below the minimum of 8, and ends as the unknown code.
  const std::string_view candidate = rest.substr(0, rest.find(' '));
  if (candidate.size() >= kShortestCodeBytes) {
    return ErrorParts{std::string(candidate), std::string(text)};
  }
  return ErrorParts{std::string(kUnknownErrorCode), std::string(text)};
}

std::optional<std::string> source_kind_to_label(core::HelpMeDoSourceKind kind) {
  switch (kind) {
    case core::HelpMeDoSourceKind::None:
      return std::nullopt;
    case core::HelpMeDoSourceKind::ClipboardText:
      return "clipboard text";
    case core::HelpMeDoSourceKind::ClipboardImage:
      return "clipboard image";
    case core::HelpMeDoSourceKind::SelectedText:
      return "selected text";
    case core::HelpMeDoSourceKind::ScreenRegion:
      return "screen region";
    case core::HelpMeDoSourceKind::ActiveWindow:
      return "active window";
    case core::HelpMeDoSourceKind::CursorArea:
      return "cursor area";
    case core::HelpMeDoSourceKind::LocalFile:
      return "local file";
  }
  // Needed for a value outside the named kinds; the switch has no default, so a compiler can warn
  // when a new kind lacks a label.
  return std::nullopt;
}

// The comparison is exact, and any other name, an empty one included, counts as text generation.
ExecutionPath execution_path_for_provider(std::string_view provider) {
  if (provider == "fallback") {
    return ExecutionPath::ProxyUnsupportedFallback;
  }
  if (provider == "local_placeholder") {
    return ExecutionPath::LocalPlaceholder;
  }
  return ExecutionPath::TextGenerate;
}

}  // namespace talvoro::app::help_me_do
