/*
 * Checks is_transition_allowed against a hand-written map from each state to its permitted
 * targets. The whole ten by ten grid of pairs is walked, so a move wrongly allowed fails just as
 * one wrongly refused does.
 */
#include "core/task_coordinator/transition_table.hpp"

#include <map>
#include <set>

#include <gtest/gtest.h>

namespace talvoro::core {
namespace {

using S = TaskState;

TEST(TransitionTable, AllowsExactlyTheListedMoves) {
  const std::map<S, std::set<S>> allowed = {
      {S::Idle, {S::Recording, S::Canceled, S::Failed}},
      {S::Recording, {S::Transcribing, S::Canceled, S::Failed}},
      {S::Transcribing, {S::Organizing, S::Injecting, S::Canceled, S::Failed}},
      {S::Organizing, {S::Injecting, S::Canceled, S::Failed}},
      {S::Injecting, {S::WaitingInsert, S::Inserted, S::Canceled, S::Failed}},
      {S::WaitingInsert, {S::Injecting, S::Canceled, S::Failed}},
      {S::Inserted, {S::Idle, S::UndoWindowClosed, S::Canceled, S::Failed}},
      {S::UndoWindowClosed, {S::Canceled, S::Failed}},
      {S::Canceled, {S::Canceled, S::Failed}},
      {S::Failed, {S::Canceled, S::Failed}},
  };
  // The bound rests on the states being numbered 0 to 9: a value without a row would make
  // allowed.at throw. A new state needs both a row and a higher bound.
  for (int from = 0; from < 10; ++from) {
    for (int to = 0; to < 10; ++to) {
      const auto f = static_cast<S>(from);
      const auto t = static_cast<S>(to);
      EXPECT_EQ(is_transition_allowed(f, t), allowed.at(f).contains(t))
          << common::variant_name(f) << " → " << common::variant_name(t);
    }
  }
}

}  // namespace
}  // namespace talvoro::core
