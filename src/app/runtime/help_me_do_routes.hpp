#pragma once

// The decisions of a help-me-do instruction that depend only on the gate's contract and on texts:
// where its answer comes from and where it goes, the fixed local answers, the agent page's intent
// hint, the split of an error text into code and message, and the words its completion records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/help_me_do_task_manager/help_me_do_task.hpp"
#include "core/local_intent_router/intent_contract.hpp"

namespace talvoro::app::help_me_do {

// An answer of 300 characters may still be pasted; a longer one goes to the result card.
inline constexpr std::size_t kCardThresholdChars = 300;

// Where an answer (or a failed request's fallback text) goes: pasted into the instruction's
// application, should that still be in front, or onto the result card.
enum class AnswerDelivery : std::uint8_t { PasteWhenFocused, ResultCard };

// Only a short text for which no card was asked and that was not made from the user's selection is
// pasted; a card keeps the selection's answer where the user can replace the selection with it.
AnswerDelivery answer_delivery(bool card_asked, std::size_t text_chars, bool selected_text);

// The answer is a fixed text of ours, posted back at once.
struct LocalAnswer {
  std::string text;
  bool operator==(const LocalAnswer&) const = default;
};
// The agent page takes the task and reports its result itself.
struct AgentHandOver {
  bool operator==(const AgentHandOver&) const = default;
};
// The help-me-do service is asked.
struct RemoteRequest {
  bool operator==(const RemoteRequest&) const = default;
};
using AnswerRoute = std::variant<LocalAnswer, AgentHandOver, RemoteRequest>;

// Text generation and search go to the agent page while the user has agent take-over on, otherwise to
// the service, as does the proxy fallback; every other path is answered locally.
AnswerRoute choose_answer_route(const core::HelpMeDoIntentContract& contract, bool agent_takeover_active);

// The intent hint handed to the agent page with the task, when the intent has one.
std::optional<std::string> map_intent_kind_to_agent_intent(core::IntentKind intent);

struct ErrorParts {
  std::string code;
  std::string message;
  bool operator==(const ErrorParts&) const = default;
};

// "ERR_HMD_101: /help-me-do 请求超时 (20s)" → {"ERR_HMD_101", "/help-me-do 请求超时 (20s)"}. A text
// without a recognisable code (an "ERR_" token longer than 7 bytes) is "ERR_HMD_999" with the whole
// text as its message.
ErrorParts parse_error_string(std::string_view text);

// The card's context-source label of a task's source kind; none for `None`.
std::optional<std::string> source_kind_to_label(core::HelpMeDoSourceKind kind);

// The execution path recorded for an answer whose task did not record one, by who answered.
core::ExecutionPath execution_path_for_provider(std::string_view provider);

}  // namespace talvoro::app::help_me_do
