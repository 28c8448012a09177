/*
 * Defines the states a task moves through and gives each one a lowercase word and a variant name,
 * kept in two parallel arrays for the shared enum helpers.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enum_words.hpp"

namespace talvoro::core {

// The state of the active task. The coordinator's transition log prints the variant names.
enum class TaskState : std::uint8_t {
  Idle = 0,
  Recording = 1,
  Transcribing = 2,
  Organizing = 3,
  Injecting = 4,
  WaitingInsert = 5,
  Inserted = 6,
  UndoWindowClosed = 7,
  Canceled = 8,
  Failed = 9,
};

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::TaskState> {
  // Entries stand in enumerator order: index 5 is WaitingInsert here and in `names`. A new state
  // needs its place in both.
  static constexpr std::array<std::string_view, 10> words{
      "idle",     "recording",      "transcribing",       "organizing", "injecting",
      "waiting_insert", "inserted", "undo_window_closed", "canceled",   "failed"};
  static constexpr std::array<std::string_view, 10> names{
      "Idle",          "Recording", "Transcribing",     "Organizing", "Injecting",
      "WaitingInsert", "Inserted",  "UndoWindowClosed", "Canceled",   "Failed"};
};
