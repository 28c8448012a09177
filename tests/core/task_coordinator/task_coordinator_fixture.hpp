/*
 * Base for the coordinator tests: a TaskCoordinator with a flag, clock and log the tests can
 * reach, and helpers that prepare tasks and results and unwrap side effects.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "core/task_coordinator/task_coordinator.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace talvoro::core::testing_support {

// A coordinator with a hand-driven clock and captured log lines.
class TaskCoordinatorTest : public ::testing::Test {
 protected:
  TaskCoordinatorTest() : flag(std::make_shared<RecordingStateFlag>()), coordinator(flag, clock) {}

  static FocusSnapshot editor_focus() { return FocusSnapshot{"Notes", "com.example.notes", ""}; }

  // A task of the given kind, moved on to Transcribing as the recording stop does.
  TaskContext& transcribing_task(PressType press_type = PressType::Short) {
    TaskContext* task = coordinator.start_task(press_type, editor_focus());
    EXPECT_NE(task, nullptr);
    EXPECT_TRUE(coordinator.transition_state(TaskState::Transcribing));
    capture.clear();
    return *task;
  }

  // Sets no trace id, so the result is matched by the task's state alone unless a test fills one
  // in.
  static worker::AsrFinal asr_final(std::string text) {
    return worker::AsrFinal{AsrFinalResult{std::move(text), "volc", std::nullopt, std::nullopt, std::nullopt},
                            std::nullopt, std::nullopt};
  }

  // The reference points into the optional passed in, so keep that in a named variable. A missing
  // or different effect is reported as a failure and answered with a static empty one.
  template <typename Effect>
  static const Effect& effect_as(const std::optional<SideEffect>& effect) {
    EXPECT_TRUE(effect.has_value());
    const Effect* typed = effect ? std::get_if<Effect>(&*effect) : nullptr;
    if (typed == nullptr) {
      ADD_FAILURE() << "side effect of another kind, index " << (effect ? effect->index() : 99);
      static const Effect empty{};
      return empty;
    }
    return *typed;
  }

  // The order matters: the coordinator is built last, from the clock and flag above it.
  testing::LogCapture capture;
  testing::ManualClock clock;
  std::shared_ptr<RecordingStateFlag> flag;
  TaskCoordinator coordinator;
};

}  // namespace talvoro::core::testing_support
