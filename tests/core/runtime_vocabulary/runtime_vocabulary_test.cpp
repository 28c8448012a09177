/*
 * Pins the vocabulary that the runtime exchanges: commands in three groups, their labels and
 * names, the staleness rule, the press types, task states and ids, and the bounded command queue.
 * A RuntimeCommand wraps a variant of group variants, and label, variant_name, carried_trace_id
 * and is_stale each work on that wrapper. Tables list the alternatives in declaration order, so
 * adding or moving one makes a test or a compile-time check fail until the table is brought into
 * line. The queue test drives a coroutine by hand to show the difference between a send that gives
 * up and one that waits.
 */
#include <cstddef>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/runtime_vocabulary/capture_intent.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "core/runtime_vocabulary/runtime_command.hpp"
#include "core/runtime_vocabulary/side_effect.hpp"
#include "core/runtime_vocabulary/stale_rule.hpp"
#include "core/runtime_vocabulary/task_ids.hpp"
#include "core/runtime_vocabulary/task_state.hpp"

namespace talvoro::core {
namespace {

// Adding or removing an alternative stops the build here. The first three counts, 17, 8 and 7, add
// up to the 32 rows of the command table below; side effects have no such table and are held by
// their count alone.
static_assert(std::variant_size_v<UserCommand> == 17);
static_assert(std::variant_size_v<WorkerResult> == 8);
static_assert(std::variant_size_v<InternalCommand> == 7);
static_assert(std::variant_size_v<SideEffect> == 15);

// One expected row: group is the index in the outer variant (0 user, 1 worker, 2 internal) and tag
// is the index inside that group. The views refer to string literals, which outlive the table.
struct CommandRow {
  RuntimeCommand command;
  std::size_t group;
  std::size_t tag;
  std::string_view label;
  std::string_view name;
};

// Needs a visit because the index wanted belongs to the inner variant; calling index() on groups()
// itself gives the group number.
std::size_t tag_of(const RuntimeCommand& command) {
  return std::visit([](const auto& group) { return group.index(); }, command.groups());
}

TEST(RuntimeCommand, EveryVariantHasItsLabelAndNameInDeclarationOrder) {
  // Rows follow the declaration order, and tags restart at 0 in each group. Payload values are
  // mostly arbitrary, as the four checks below look at the kind of command and not at its
  // contents.
  const CommandRow rows[] = {
      {user::MainKeyDown{}, 0, 0, "user.main_key_down", "MainKeyDown"},
      {user::MainKeyUp{}, 0, 1, "user.main_key_up", "MainKeyUp"},
      {user::UndoKeyPressed{}, 0, 2, "user.undo_key_pressed", "UndoKeyPressed"},
      {user::ThirdKeyDown{}, 0, 3, "user.third_key_down", "ThirdKeyDown"},
      {user::ThirdKeyUp{}, 0, 4, "user.third_key_up", "ThirdKeyUp"},
      {user::SendActionPressed{}, 0, 5, "user.send_action_pressed", "SendActionPressed"},
      {user::RoleCaptureStart{CaptureIntent::Ask}, 0, 6, "user.role_capture_start", "RoleCaptureStart"},
      {user::RoleCaptureStop{}, 0, 7, "user.role_capture_stop", "RoleCaptureStop"},
      {user::RoleCaptureCancel{}, 0, 8, "user.role_capture_cancel", "RoleCaptureCancel"},
      {user::RoleCaptureBusyHint{}, 0, 9, "user.role_capture_busy_hint", "RoleCaptureBusyHint"},
      {user::ResumeInsert{}, 0, 10, "user.resume_insert", "ResumeInsert"},
      {user::PrepareAgentInsert{"hmd-task-1", "文本"}, 0, 11, "user.prepare_agent_insert", "PrepareAgentInsert"},
      {user::ReplaceSelection{"hmd-task-1"}, 0, 12, "user.replace_selection", "ReplaceSelection"},
      {user::CancelCurrentTask{}, 0, 13, "user.cancel_current_task", "CancelCurrentTask"},
      {user::DismissPendingInsert{}, 0, 14, "user.dismiss_pending_insert", "DismissPendingInsert"},
      {user::AutoDictEditMutation{AutoDictSignalKind::Paste, {}}, 0, 15, "user.auto_dict_edit_mutation",
       "AutoDictEditMutation"},
      {user::AutoDictSendIntent{true, {}}, 0, 16, "user.auto_dict_send_intent", "AutoDictSendIntent"},
      {worker::AsrFinal{{"你好", "volc", {}, {}, {}}, {}, {}}, 1, 0, "worker.asr_final", "AsrFinal"},
      {worker::Organized{"trace-1", "t", "v1", "p", "card", {}}, 1, 1, "worker.organized", "Organized"},
      {worker::ShortOrganized{"trace-1", "t", {}, {}, "model_first"}, 1, 2, "worker.short_organized",
       "ShortOrganized"},
      {worker::TranslationFailed{"trace-1", "t", "ERR_LLM_001", "m"}, 1, 3, "worker.translation_failed",
       "TranslationFailed"},
      {worker::Injected{"t", 1}, 1, 4, "worker.injected", "Injected"},
      {worker::HelpMeDoCompleted{"hmd-task-1", "t", "p", {}, 10, true}, 1, 5, "worker.help_me_do_completed",
       "HelpMeDoCompleted"},
      {worker::HelpMeDoFailed{"hmd-task-1", "t", "ERR_HMD_101", "m"}, 1, 6, "worker.help_me_do_failed",
       "HelpMeDoFailed"},
      {worker::Failed{"ERR_ASR_009", "m"}, 1, 7, "worker.failed", "Failed"},
      {internal::StartHoldThresholdElapsed{"trace-1"}, 2, 0, "internal.start_hold_threshold_elapsed",
       "StartHoldThresholdElapsed"},
      {internal::ThirdKeyHoldThresholdElapsed{"trace-1"}, 2, 1, "internal.third_key_hold_threshold_elapsed",
       "ThirdKeyHoldThresholdElapsed"},
      {internal::RecordingTimeout{"trace-1"}, 2, 2, "internal.recording_timeout", "RecordingTimeout"},
      {internal::EnableAudioDuckingDeferred{"trace-1"}, 2, 3, "internal.enable_audio_ducking_deferred",
       "EnableAudioDuckingDeferred"},
      {internal::ResultCardReady{}, 2, 4, "internal.result_card_ready", "ResultCardReady"},
      {internal::ResultCardClosed{}, 2, 5, "internal.result_card_closed", "ResultCardClosed"},
      {internal::AutoDictCacheSnapshot{{}, "field text"}, 2, 6, "internal.auto_dict_cache_snapshot",
       "AutoDictCacheSnapshot"},
  };
  // Guards against a forgotten row, which the loop could not notice by itself.
  ASSERT_EQ(std::size(rows), 32U);
  for (const auto& row : rows) {
    EXPECT_EQ(row.command.groups().index(), row.group) << row.label;
    EXPECT_EQ(tag_of(row.command), row.tag) << row.label;
    EXPECT_EQ(label(row.command), row.label);
    EXPECT_EQ(variant_name(row.command), row.name);
  }
}

TEST(RuntimeCommand, PayloadNeverChangesTheLabel) {
  const RuntimeCommand commands[] = {
      user::RoleCaptureStart{CaptureIntent::Speak},
      user::RoleCaptureStart{CaptureIntent::Ask},
      user::RoleCaptureStart{CaptureIntent::Translate},
  };
  for (const auto& command : commands) {
    EXPECT_EQ(label(command), "user.role_capture_start");
  }
  // The same holds for text payloads: an empty failure and a filled one give the same label.
  EXPECT_EQ(label(worker::Failed{"", ""}), label(worker::Failed{"ERR_ASR_004", "很长的消息"}));
}

TEST(RuntimeCommand, GetIfFindsOnlyTheHeldVariant) {
  const RuntimeCommand command = user::ReplaceSelection{"hmd-task-9"};
  // Asserted first because the next line dereferences the pointer.
  ASSERT_NE(command.get_if<user::ReplaceSelection>(), nullptr);
  EXPECT_EQ(command.get_if<user::ReplaceSelection>()->task_id, "hmd-task-9");
  // A null pointer comes back both for another alternative of the same group and, on the next
  // line, for one of a different group.
  EXPECT_EQ(command.get_if<user::PrepareAgentInsert>(), nullptr);
  EXPECT_EQ(command.get_if<worker::Failed>(), nullptr);
}

TEST(StaleRule, TracedCommandsAreJudgedByTraceId) {
  // Covers worker results and internal timers. For AsrFinal and Failed the trace id is a trailing
  // field that may be left out, so both types return in the untraced list below.
  const RuntimeCommand traced[] = {
      worker::AsrFinal{{"t", "p", {}, {}, {}}, {}, {}, "trace-old"},
      worker::Failed{"ERR_ASR_009", "m", "trace-old"},
      worker::Organized{"trace-old", "t", "v", "p", {}, {}},
      worker::ShortOrganized{"trace-old", "t", {}, {}, {}},
      worker::TranslationFailed{"trace-old", "t", "c", "m"},
      internal::StartHoldThresholdElapsed{"trace-old"},
      internal::ThirdKeyHoldThresholdElapsed{"trace-old"},
      internal::RecordingTimeout{"trace-old"},
      internal::EnableAudioDuckingDeferred{"trace-old"},
  };
  for (const auto& command : traced) {
    EXPECT_EQ(carried_trace_id(command), "trace-old") << label(command);
    EXPECT_TRUE(is_stale(command, "trace-new")) << label(command);
    // With no current trace, a command that carries one still counts as stale, so a late timer or
    // result cannot act when nothing is running.
    EXPECT_TRUE(is_stale(command, std::nullopt)) << label(command);
    EXPECT_FALSE(is_stale(command, "trace-old")) << label(command);
  }
  // Without a trace id there is nothing to compare, so these are not stale. HelpMeDoCompleted and
  // PrepareAgentInsert do carry a task id, but the rule does not use it.
  const RuntimeCommand untraced[] = {
      worker::AsrFinal{{"t", "p", {}, {}, {}}, {}, {}},
      worker::Failed{"ERR_ASR_009", "m"},
      worker::HelpMeDoCompleted{"hmd-task-1", "t", "p", {}, 1, false},
      user::PrepareAgentInsert{"hmd-task-1", "t"},
      internal::ResultCardReady{},
  };
  for (const auto& command : untraced) {
    EXPECT_EQ(carried_trace_id(command), std::nullopt) << label(command);
    EXPECT_FALSE(is_stale(command, "trace-new")) << label(command);
  }
}

// The intent and press type words do not line up by name: Speak becomes Short and Ask becomes
// HelpMeDo.
TEST(CaptureIntent, RoleCaptureMapsToPressType) {
  EXPECT_EQ(press_type_for(CaptureIntent::Speak), PressType::Short);
  EXPECT_EQ(press_type_for(CaptureIntent::Ask), PressType::HelpMeDo);
  EXPECT_EQ(press_type_for(CaptureIntent::Translate), PressType::Translation);
  EXPECT_EQ(common::variant_name(CaptureIntent::Translate), "Translate");
}

TEST(PressType, WireWordsAndThePendingWord) {
  EXPECT_EQ(common::to_word(PressType::Short), "short");
  EXPECT_EQ(common::to_word(PressType::Long), "long");
  EXPECT_EQ(common::to_word(PressType::HelpMeDo), "help_me_do");
  EXPECT_EQ(common::to_word(PressType::Translation), "translation");
  // A separate constant, not the word of one of the four press types checked above.
  EXPECT_EQ(kPendingPressTypeWord, "pending");
}

TEST(TaskState, DebugNamesAreTheVariantNamesInOrder) {
  const std::string_view names[] = {"Idle",          "Recording", "Transcribing",     "Organizing", "Injecting",
                                    "WaitingInsert", "Inserted",  "UndoWindowClosed", "Canceled",   "Failed"};
  // The cast walks the enumerators by value from 0, so the list must follow their declared order;
  // a state inserted in the middle shifts every later name.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(common::variant_name(static_cast<TaskState>(i)), names[i]);
  }
}

TEST(TaskIds, PrefixedLowerCaseUuidsDrawnSeparately) {
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  struct Case {
    std::string id;
    std::string prefix;
    std::size_t length;
  };
  // A UUID is 36 characters long, so the prefixes of 5, 6 and 12 characters give 41, 42 and 48.
  const Case cases[] = {
      {new_task_id(), "task-", 41},
      {new_trace_id(), "trace-", 42},
      {new_resume_task_id(), "task-resume-", 48},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.id.size(), c.length) << c.id;
    EXPECT_TRUE(std::regex_match(c.id, std::regex(c.prefix + uuid))) << c.id;
  }
  // Cutting off "task-" (5) and "trace-" (6) leaves the bare UUIDs. Six distinct tails show that a
  // trace id does not reuse the UUID of the task id drawn just before it.
  std::set<std::string> tails;
  for (int i = 0; i < 3; ++i) {
    tails.insert(new_task_id().substr(5));
    tails.insert(new_trace_id().substr(6));
  }
  EXPECT_EQ(tails.size(), 6U);
}

TEST(RuntimeCommandQueue, A33rdKeyTapCommandIsLostWhileAPageCommandWaitsForRoom) {
  namespace asio = boost::asio;
  // Nothing runs on this context until poll is called, so the test decides exactly when the
  // waiting sender makes progress.
  asio::io_context io;
  auto queue = make_runtime_command_queue();
  for (std::size_t i = 0; i < kRuntimeQueueCapacity; ++i) {
    ASSERT_TRUE(queue.sender.try_send(user::RoleCaptureBusyHint{})) << i;
  }
  // A full queue refuses try_send at once and the command is not kept anywhere, which the count at
  // the end confirms.
  EXPECT_EQ(queue.sender.try_send(user::RoleCaptureStop{}).error(), common::TrySendError::Full);

  // Two layers: the optional is filled once send has finished, and the result inside tells whether
  // the command was accepted.
  std::optional<RuntimeCommandSender::SendResult> page_send;
  asio::co_spawn(
      io,
      [&, sender = queue.sender]() -> asio::awaitable<void> {
        page_send = co_await sender.send(user::ResumeInsert{});
      },
      asio::detached);
  // poll runs what is ready and returns without blocking. The coroutine starts, finds the queue
  // full and suspends, so page_send is still empty afterwards.
  io.poll();
  EXPECT_FALSE(page_send.has_value());

  // Taking one command out makes room for the waiting send, but the coroutine resumes only in the
  // next poll.
  ASSERT_TRUE(queue.receiver.try_receive().has_value());
  io.poll();
  ASSERT_TRUE(page_send.has_value());
  EXPECT_TRUE(page_send->has_value());

  // These views outlive the commands they were read from, so label must return text that is not
  // stored inside the command.
  std::vector<std::string_view> labels;
  while (auto command = queue.receiver.try_receive()) {
    labels.push_back(label(*command));
  }
  // One command was taken out and one was let in, so the queue is at capacity again. Had the
  // refused RoleCaptureStop been kept, there would be one more.
  ASSERT_EQ(labels.size(), kRuntimeQueueCapacity);
  EXPECT_EQ(labels.back(), "user.resume_insert");
}

}  // namespace
}  // namespace talvoro::core
