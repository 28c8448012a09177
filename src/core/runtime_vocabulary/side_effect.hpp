/*
 * Models each action as a plain value that can be built, returned and compared without being
 * carried out. The type selects the action and the fields supply its input. A default-made
 * SideEffect holds StartRecording, the first alternative, so the absence of an action has to be
 * expressed outside the variant, for instance by an empty optional.
 */
#pragma once

// The task coordinator's answer to one command: at most one action, executed by the runtime.
// Variants in their tag order.

#include <optional>
#include <string>
#include <variant>

#include "core/domain_models/result_card_long_organize.hpp"
#include "core/task_coordinator/task_archive.hpp"
#include "core/waiting_insert/waiting_insert_payload.hpp"

namespace talvoro::core {

namespace side_effect {

// The executor handles these five; the coordinator never answers with them:
// StartRecording, StopRecording, Noop, EnterWaitingInsert, InjectAndComplete.
struct StartRecording {
  bool operator==(const StartRecording&) const = default;
};
struct StopRecording {
  bool operator==(const StopRecording&) const = default;
};
struct Noop {
  bool operator==(const Noop&) const = default;
};
// The short, long and help-me-do pipelines take the same single text, so only the type tells them
// apart: equal texts in two of them still make unequal side effects.
struct RunShortPressPipeline {
  std::string text{};
  bool operator==(const RunShortPressPipeline&) const = default;
};
struct RunLongPressPipeline {
  std::string text{};
  bool operator==(const RunLongPressPipeline&) const = default;
};
struct RunHelpMeDoPipeline {
  std::string text{};
  bool operator==(const RunHelpMeDoPipeline&) const = default;
};
// Repeats the optional language pair of AsrFinal, where it is set only for translation recordings,
// so either value may be absent here too.
struct RunTranslationPipeline {
  std::string text{};
  std::optional<std::string> translation_source_language{};
  std::optional<std::string> translation_destination{};
  bool operator==(const RunTranslationPipeline&) const = default;
};
struct RunInject {
  std::string text{};
  bool operator==(const RunInject&) const = default;
};
// The card is a required value here but optional in Organized, so whoever builds this must already
// have one.
struct ShowLongOrganizeResultCard {
  std::string text{};
  ResultCardLongOrganize result_card{};
  std::string provider{};
  bool operator==(const ShowLongOrganizeResultCard&) const = default;
};
struct StartUndoWindow {
  bool operator==(const StartUndoWindow&) const = default;
};
struct RunUndo {
  bool operator==(const RunUndo&) const = default;
};
struct EnterWaitingInsert {
  WaitingInsertPayload payload{};
  bool operator==(const EnterWaitingInsert&) const = default;
};
struct InjectAndComplete {
  std::string text{};
  bool operator==(const InjectAndComplete&) const = default;
};
// Brings no data along, whereas FailTask carries the archive and the reason.
struct CompleteTask {
  bool operator==(const CompleteTask&) const = default;
};
// Code and message do not depend on the archive, so a failure can be reported with no task behind
// it. Test the archive before reading it.
struct FailTask {
  std::optional<TaskArchive> archive{};  // absent when no task was active
  std::string code{};
  std::string message{};
  bool operator==(const FailTask&) const = default;
};

}  // namespace side_effect

using SideEffect =
    std::variant<side_effect::StartRecording, side_effect::StopRecording, side_effect::Noop,
                 side_effect::RunShortPressPipeline, side_effect::RunLongPressPipeline,
                 side_effect::RunHelpMeDoPipeline, side_effect::RunTranslationPipeline, side_effect::RunInject,
                 side_effect::ShowLongOrganizeResultCard, side_effect::StartUndoWindow, side_effect::RunUndo,
                 side_effect::EnterWaitingInsert, side_effect::InjectAndComplete, side_effect::CompleteTask,
                 side_effect::FailTask>;

}  // namespace talvoro::core
