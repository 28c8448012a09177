/*
 * Wraps a two-level variant, first the group and then the single command, in one value type. The
 * group is chosen at compile time from the type handed in, so senders need not name it. Receivers
 * visit the groups, ask for one particular variant, or move the content out. A new variant must be
 * added to its group's alias, because the concept, the choice of group and the lookup all take
 * membership from there.
 */
#pragma once

// The runtime's only input: one command of one of three groups, in this order: what the user did
// (`UserCommand`), what a worker task found (`WorkerResult`) and what the runtime told itself
// (`InternalCommand`). Variants are declared in their tag order. Each carries its label (used only in
// "[runtime] received command: {}") and its variant name (used in texts such as "发送 ResumeInsert
// 失败: {}"); the payload never changes either.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/asr_orchestrator/asr_final_result.hpp"
#include "core/domain_models/focus_snapshot.hpp"
#include "core/domain_models/result_card_long_organize.hpp"
#include "core/runtime_vocabulary/auto_dict_signal_kind.hpp"
#include "core/runtime_vocabulary/capture_intent.hpp"

namespace talvoro::core {

namespace user {

// The key variants have no payload: the type is the whole message, and two of the same type always
// compare equal.
struct MainKeyDown {
  static constexpr std::string_view kName = "MainKeyDown";
  static constexpr std::string_view kLabel = "user.main_key_down";
  bool operator==(const MainKeyDown&) const = default;
};
struct MainKeyUp {
  static constexpr std::string_view kName = "MainKeyUp";
  static constexpr std::string_view kLabel = "user.main_key_up";
  bool operator==(const MainKeyUp&) const = default;
};
struct UndoKeyPressed {
  static constexpr std::string_view kName = "UndoKeyPressed";
  static constexpr std::string_view kLabel = "user.undo_key_pressed";
  bool operator==(const UndoKeyPressed&) const = default;
};
struct ThirdKeyDown {
  static constexpr std::string_view kName = "ThirdKeyDown";
  static constexpr std::string_view kLabel = "user.third_key_down";
  bool operator==(const ThirdKeyDown&) const = default;
};
struct ThirdKeyUp {
  static constexpr std::string_view kName = "ThirdKeyUp";
  static constexpr std::string_view kLabel = "user.third_key_up";
  bool operator==(const ThirdKeyUp&) const = default;
};
struct SendActionPressed {
  static constexpr std::string_view kName = "SendActionPressed";
  static constexpr std::string_view kLabel = "user.send_action_pressed";
  bool operator==(const SendActionPressed&) const = default;
};
struct RoleCaptureStart {
  static constexpr std::string_view kName = "RoleCaptureStart";
  static constexpr std::string_view kLabel = "user.role_capture_start";
  // The intent settles the kind of task through press_type_for: Speak gives Short, Ask gives
  // HelpMeDo and Translate gives Translation.
  CaptureIntent intent = CaptureIntent::Speak;
  bool operator==(const RoleCaptureStart&) const = default;
};
struct RoleCaptureStop {
  static constexpr std::string_view kName = "RoleCaptureStop";
  static constexpr std::string_view kLabel = "user.role_capture_stop";
  bool operator==(const RoleCaptureStop&) const = default;
};
struct RoleCaptureCancel {
  static constexpr std::string_view kName = "RoleCaptureCancel";
  static constexpr std::string_view kLabel = "user.role_capture_cancel";
  bool operator==(const RoleCaptureCancel&) const = default;
};
struct RoleCaptureBusyHint {
  static constexpr std::string_view kName = "RoleCaptureBusyHint";
  static constexpr std::string_view kLabel = "user.role_capture_busy_hint";
  bool operator==(const RoleCaptureBusyHint&) const = default;
};
// Says neither which text nor which task is meant, unlike PrepareAgentInsert, so the receiver has
// to know both from its own state.
struct ResumeInsert {
  static constexpr std::string_view kName = "ResumeInsert";
  static constexpr std::string_view kLabel = "user.resume_insert";
  bool operator==(const ResumeInsert&) const = default;
};
// The id is a task_id, not a trace_id. is_stale looks only for the latter and never reports this
// command, so comparing the id with a task is left to the receiver.
struct PrepareAgentInsert {
  static constexpr std::string_view kName = "PrepareAgentInsert";
  static constexpr std::string_view kLabel = "user.prepare_agent_insert";
  std::string task_id{};
  std::string text{};
  bool operator==(const PrepareAgentInsert&) const = default;
};
// Names the task but not the replacement text, which the receiver has to look up by the id.
struct ReplaceSelection {
  static constexpr std::string_view kName = "ReplaceSelection";
  static constexpr std::string_view kLabel = "user.replace_selection";
  std::string task_id{};
  bool operator==(const ReplaceSelection&) const = default;
};
// Without an id this is never stale, however long it waited in the queue.
struct CancelCurrentTask {
  static constexpr std::string_view kName = "CancelCurrentTask";
  static constexpr std::string_view kLabel = "user.cancel_current_task";
  bool operator==(const CancelCurrentTask&) const = default;
};
struct DismissPendingInsert {
  static constexpr std::string_view kName = "DismissPendingInsert";
  static constexpr std::string_view kLabel = "user.dismiss_pending_insert";
  bool operator==(const DismissPendingInsert&) const = default;
};
struct AutoDictEditMutation {
  static constexpr std::string_view kName = "AutoDictEditMutation";
  static constexpr std::string_view kLabel = "user.auto_dict_edit_mutation";
  AutoDictSignalKind kind = AutoDictSignalKind::Typing;  // Delete, Paste or Typing
  // Held by value, so it still describes the focus the command was built with if the focus moves
  // while the command is queued.
  FocusSnapshot focus{};
  bool operator==(const AutoDictEditMutation&) const = default;
};
// Both Enter kinds share this variant: Enter arrives with the flag false, ModifiedEnter with it
// true.
struct AutoDictSendIntent {
  static constexpr std::string_view kName = "AutoDictSendIntent";
  static constexpr std::string_view kLabel = "user.auto_dict_send_intent";
  bool modified = false;  // Enter was pressed with a modifier
  FocusSnapshot focus{};
  bool operator==(const AutoDictSendIntent&) const = default;
};

}  // namespace user

using UserCommand =
    std::variant<user::MainKeyDown, user::MainKeyUp, user::UndoKeyPressed, user::ThirdKeyDown, user::ThirdKeyUp,
                 user::SendActionPressed, user::RoleCaptureStart, user::RoleCaptureStop, user::RoleCaptureCancel,
                 user::RoleCaptureBusyHint, user::ResumeInsert, user::PrepareAgentInsert, user::ReplaceSelection,
                 user::CancelCurrentTask, user::DismissPendingInsert, user::AutoDictEditMutation,
                 user::AutoDictSendIntent>;

namespace worker {

// Applies only to a task waiting for its recognition, and only to the recording's own task when it
// carries that recording's trace id: a late result of a cancelled or failed task must not be taken by
// the next task that waits.
struct AsrFinal {
  static constexpr std::string_view kName = "AsrFinal";
  static constexpr std::string_view kLabel = "worker.asr_final";
  AsrFinalResult result{};
  // Copied from the recording; set only for translation recordings.
  std::optional<std::string> translation_source_language{};
  std::optional<std::string> translation_destination{};
  // When it is absent, is_stale has nothing to compare and returns false, which leaves the waiting
  // state as the only check.
  std::optional<std::string> trace_id{};  // of the recording that was recognised
  bool operator==(const AsrFinal&) const = default;
};
// The trace id is not optional, so this result is always tied to a task. Left empty, it would be
// stale for every task whose id is not empty.
struct Organized {
  static constexpr std::string_view kName = "Organized";
  static constexpr std::string_view kLabel = "worker.organized";
  std::string trace_id{};
  std::string text{};
  std::string prompt_version{};
  std::string provider{};
  std::optional<std::string> output_kind{};
  // ShowLongOrganizeResultCard needs a card by value, so it can be filled from here only after
  // checking that there is one.
  std::optional<ResultCardLongOrganize> result_card{};
  bool operator==(const Organized&) const = default;
};
// Provider and prompt version are optional here, unlike in Organized, so a reader must cope with a
// result that names neither.
struct ShortOrganized {
  static constexpr std::string_view kName = "ShortOrganized";
  static constexpr std::string_view kLabel = "worker.short_organized";
  std::string trace_id{};
  std::string text{};
  std::optional<std::string> provider{};
  std::optional<std::string> prompt_version{};
  std::optional<std::string> route_marker{};  // "model_first" after a successful model-first rewrite
  bool operator==(const ShortOrganized&) const = default;
};
// The trace id makes the failure of an earlier translation stale as soon as another task is
// active, or none is.
struct TranslationFailed {
  static constexpr std::string_view kName = "TranslationFailed";
  static constexpr std::string_view kLabel = "worker.translation_failed";
  std::string trace_id{};
  std::string text{};  // kept for manual handling
  std::string code{};
  std::string message{};
  bool operator==(const TranslationFailed&) const = default;
};
// Built by the injection step and handed straight to the coordinator; never queued.
struct Injected {
  static constexpr std::string_view kName = "Injected";
  static constexpr std::string_view kLabel = "worker.injected";
  // No trace id goes along: the value does not wait in the queue, where the task could change
  // before it is read.
  std::string text{};
  std::size_t chars = 0;
  bool operator==(const Injected&) const = default;
};
// Carries a task_id instead of a trace_id, so is_stale lets it pass even when no task is active,
// and the receiver must match the id itself.
struct HelpMeDoCompleted {
  static constexpr std::string_view kName = "HelpMeDoCompleted";
  static constexpr std::string_view kLabel = "worker.help_me_do_completed";
  std::string task_id{};  // the help-me-do task's id
  std::string text{};
  std::string provider{};
  std::optional<std::string> model{};
  std::uint64_t duration_ms = 0;
  bool needs_card = false;
  bool operator==(const HelpMeDoCompleted&) const = default;
};
// Passes is_stale like the completed form. The fallback text travels inside, so the failure can be
// answered without asking the worker again.
struct HelpMeDoFailed {
  static constexpr std::string_view kName = "HelpMeDoFailed";
  static constexpr std::string_view kLabel = "worker.help_me_do_failed";
  std::string task_id{};
  std::string fallback_text{};  // the base result offered instead
  std::string code{};
  std::string message{};
  bool operator==(const HelpMeDoFailed&) const = default;
};
// A recognition failure; judged like `AsrFinal`.
struct Failed {
  static constexpr std::string_view kName = "Failed";
  static constexpr std::string_view kLabel = "worker.failed";
  std::string code{};
  std::string message{};
  std::optional<std::string> trace_id{};  // of the recording whose recognition failed
  bool operator==(const Failed&) const = default;
};

}  // namespace worker

using WorkerResult = std::variant<worker::AsrFinal, worker::Organized, worker::ShortOrganized, worker::TranslationFailed,
                                  worker::Injected, worker::HelpMeDoCompleted, worker::HelpMeDoFailed, worker::Failed>;

namespace internal {

// A timer's command may still be queued when its task has ended. The trace id exposes it: one sent
// for "a" is stale when "b" is active or when nothing is.
struct StartHoldThresholdElapsed {
  static constexpr std::string_view kName = "StartHoldThresholdElapsed";
  static constexpr std::string_view kLabel = "internal.start_hold_threshold_elapsed";
  std::string trace_id{};
  bool operator==(const StartHoldThresholdElapsed&) const = default;
};
// A type of its own keeps the third key's hold timer apart from the start timer, even when both
// carry the same trace id.
struct ThirdKeyHoldThresholdElapsed {
  static constexpr std::string_view kName = "ThirdKeyHoldThresholdElapsed";
  static constexpr std::string_view kLabel = "internal.third_key_hold_threshold_elapsed";
  std::string trace_id{};
  bool operator==(const ThirdKeyHoldThresholdElapsed&) const = default;
};
// Without the id, the timeout of a finished recording could be taken for that of the recording
// after it.
struct RecordingTimeout {
  static constexpr std::string_view kName = "RecordingTimeout";
  static constexpr std::string_view kLabel = "internal.recording_timeout";
  std::string trace_id{};
  bool operator==(const RecordingTimeout&) const = default;
};
// Being deferred, it can arrive after its recording is over, and the trace id is what reveals
// that.
struct EnableAudioDuckingDeferred {
  static constexpr std::string_view kName = "EnableAudioDuckingDeferred";
  static constexpr std::string_view kLabel = "internal.enable_audio_ducking_deferred";
  std::string trace_id{};
  bool operator==(const EnableAudioDuckingDeferred&) const = default;
};
// Neither this nor ResultCardClosed carries an id, so is_stale keeps both even when no task is
// active.
struct ResultCardReady {
  static constexpr std::string_view kName = "ResultCardReady";
  static constexpr std::string_view kLabel = "internal.result_card_ready";
  bool operator==(const ResultCardReady&) const = default;
};
struct ResultCardClosed {
  static constexpr std::string_view kName = "ResultCardClosed";
  static constexpr std::string_view kLabel = "internal.result_card_closed";
  bool operator==(const ResultCardClosed&) const = default;
};
// Text and focus travel as a pair, so the receiver can tell which field the text belongs to. With
// no trace id, the snapshot is not bound to any task.
struct AutoDictCacheSnapshot {
  static constexpr std::string_view kName = "AutoDictCacheSnapshot";
  static constexpr std::string_view kLabel = "internal.auto_dict_cache_snapshot";
  FocusSnapshot focus{};
  std::string text{};  // the input field's current text
  bool operator==(const AutoDictCacheSnapshot&) const = default;
};

}  // namespace internal

using InternalCommand =
    std::variant<internal::StartHoldThresholdElapsed, internal::ThirdKeyHoldThresholdElapsed, internal::RecordingTimeout,
                 internal::EnableAudioDuckingDeferred, internal::ResultCardReady, internal::ResultCardClosed,
                 internal::AutoDictCacheSnapshot>;

// The primary template answers false for anything that is not a std::variant; the specialisation
// below does the real test.
template <typename T, typename Variant>
inline constexpr bool is_alternative_of_v = false;
// The types must be identical, so a const or reference form of a listed variant does not count as
// one.
template <typename T, typename... Alternatives>
inline constexpr bool is_alternative_of_v<T, std::variant<Alternatives...>> = (std::is_same_v<T, Alternatives> || ...);

// Guards the converting constructor and get_if: a type in none of the groups is refused at the
// call instead of being treated as an internal command.
template <typename T>
concept RuntimeCommandVariant = is_alternative_of_v<T, UserCommand> || is_alternative_of_v<T, WorkerResult> ||
                                is_alternative_of_v<T, InternalCommand>;

class RuntimeCommand {
 public:
  using Groups = std::variant<UserCommand, WorkerResult, InternalCommand>;

  // Implicit, so that a group or a single variant can be sent as it is.
  RuntimeCommand(UserCommand command) : groups_(std::move(command)) {}
  RuntimeCommand(WorkerResult command) : groups_(std::move(command)) {}
  RuntimeCommand(InternalCommand command) : groups_(std::move(command)) {}
  // An implicit conversion may use only one user-defined step. Going from MainKeyDown to
  // UserCommand and on to RuntimeCommand would take two, so this constructor does both at once.
  template <RuntimeCommandVariant Variant>
  RuntimeCommand(Variant command) : groups_(wrap(std::move(command))) {}

  // The reference points into this command and must not outlive it.
  const Groups& groups() const { return groups_; }
  // Callable only on an rvalue, as in std::move(command).into_groups(), because it leaves the
  // command with moved-from content.
  Groups into_groups() && { return std::move(groups_); }

  // The variant when the command is one, else nullptr.
  template <RuntimeCommandVariant Variant>
  const Variant* get_if() const {
    // The group is looked up first, then the variant in it. Asking a MainKeyDown for MainKeyUp
    // finds the group but yields null in the second step; asking it for Failed already yields null
    // in the first. A pointer returned is valid only while the command lives and is unchanged.
    const auto* group = std::get_if<group_of<Variant>>(&groups_);
    return group == nullptr ? nullptr : std::get_if<Variant>(group);
  }

  // Group, variant and payload must all match, so two RecordingTimeout commands with different
  // trace ids are unequal.
  bool operator==(const RuntimeCommand&) const = default;

 private:
  // The internal group is the remaining case and has no test of its own, so this is correct only
  // for types that already satisfy RuntimeCommandVariant.
  template <typename Variant>
  using group_of = std::conditional_t<is_alternative_of_v<Variant, UserCommand>, UserCommand,
                                      std::conditional_t<is_alternative_of_v<Variant, WorkerResult>, WorkerResult,
                                                         InternalCommand>>;

  template <typename Variant>
  static Groups wrap(Variant command) {
    // The group is named outright and built in place from the variant, so overload resolution
    // among the three groups plays no part.
    return Groups(std::in_place_type<group_of<Variant>>, std::move(command));
  }

  // Every constructor sets this member and there is no default constructor, so a command always
  // starts with a variant chosen by its sender.
  Groups groups_{};
};

// "user.main_key_down" … "internal.auto_dict_cache_snapshot".
std::string_view label(const RuntimeCommand& command);

// "MainKeyDown" … "AutoDictCacheSnapshot".
std::string_view variant_name(const RuntimeCommand& command);

}  // namespace talvoro::core
