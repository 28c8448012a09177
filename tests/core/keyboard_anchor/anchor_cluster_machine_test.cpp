/*
 * Replays scripted key events through AnchorClusterMachine and compares each decision it returns:
 * solo taps and holds, chords with a second key, interruptions, independent keys and lost key
 * edges. A Sequence row holds the solo role, the ordered steps and the phase expected at the end,
 * and one parameterised test builds a new machine for each row and feeds it the steps. Order
 * matters, because the machine carries held keys and the running role from one event to the next.
 * Reset has a test of its own, since the sequences do not call it.
 */
#include "core/keyboard_anchor/anchor_cluster_machine.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvoro::core {
namespace {

using E = AnchorEvent;
using R = LogicalRole;

// The edge in a RoleEffect belongs to the role, not to the physical key: kDown starts the role and
// kUp stops it. One key-up of the anchor can carry both, as the tap row shows.
constexpr auto kDown = TriggerEdge::Down;
constexpr auto kUp = TriggerEdge::Up;

// Events that should do nothing still get a step, since an unwanted effect or timer command is as
// much a failure as a missing one.
struct Step {
  AnchorEvent event;
  TapDecision expected;
};

// The parameters are not in the order of TapDecision's own fields: the timer comes before the
// second effect here, because many rows need a timer command and few need two effects. With no
// arguments it describes a key that is swallowed without any other result, such as an auto-repeat.
TapDecision swallow(std::optional<RoleEffect> first = std::nullopt, TimerCommand timer = TimerCommand::None,
                    std::optional<RoleEffect> second = std::nullopt) {
  return TapDecision{true, first, second, timer};
}
// Rests on a default-built TapDecision meaning that the event goes through with no effect and no
// timer command. If those defaults change, the rows that use this helper change their meaning too.
TapDecision pass() { return TapDecision{}; }

// In the rows, a running role is stopped by the release of the key whose press started it. With
// the anchor down first, the second key picks the role and its key-up stops it; with the second
// key down first, the anchor starts the role and the anchor's key-up stops it, while the second
// key's release passes.
struct Sequence {
  // Becomes part of the gtest name through the generator at the end of the suite, so it must be
  // unique and use only letters, digits and underscores.
  std::string name;
  // The role the anchor starts without a second key. With nullopt the window can elapse with no
  // effect, and a second key pressed later still picks its role.
  std::optional<LogicalRole> solo;
  std::vector<Step> steps;
  // Compared only after the last step; a wrong phase midway shows up only if it changes a later
  // decision.
  AnchorPhase final_phase;
};

// The test list shows a sequence by its name, not by its bytes.
void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

class AnchorSequences : public ::testing::TestWithParam<Sequence> {};

// A mismatch does not stop the replay, so later steps run on whatever state the machine reached.
// Read the first failing step first, as the ones after it may only follow from it.
TEST_P(AnchorSequences, ReplaysToTheExpectedDecisions) {
  const Sequence& sequence = GetParam();
  AnchorClusterMachine machine(sequence.solo);
  for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
    // handle() advances the machine, so it has to be called once per step; the decision is
    // compared as a whole.
    EXPECT_EQ(machine.handle(sequence.steps[i].event), sequence.steps[i].expected) << "step " << i;
  }
  EXPECT_EQ(machine.phase(), sequence.final_phase);
}

// The anchor's press arms the timer and starts nothing while a second key could still choose the
// role. In the tap row the key-up cancels the timer and returns Down and then Up for Speak in one
// decision. In the hold row window_elapsed has already returned Down, so the key-up returns only
// Up. A second key held before the anchor settles the choice at once, so no timer is armed. Window
// and interrupt events are not key presses of the cluster, so their decisions do not swallow.
INSTANTIATE_TEST_SUITE_P(
    KeyMachine, AnchorSequences,
    ::testing::Values(
        Sequence{"tap_anchor_starts_and_stops_the_solo_at_release",
                 R::Speak,
                 {{E::anchor_down(), swallow(std::nullopt, TimerCommand::Arm)},
                  {E::anchor_up(), swallow(RoleEffect{kDown, R::Speak}, TimerCommand::Cancel, RoleEffect{kUp, R::Speak})}},
                 AnchorPhase::Idle},
        Sequence{"hold_past_the_window_starts_unswallowed_then_release_stops",
                 R::Speak,
                 {{E::anchor_down(), swallow(std::nullopt, TimerCommand::Arm)},
                  {E::window_elapsed(), TapDecision{false, RoleEffect{kDown, R::Speak}, std::nullopt, TimerCommand::None}},
                  {E::anchor_down(), swallow()},  // auto-repeat
                  {E::interrupt(), pass()},       // a key during the solo capture changes nothing
                  {E::second_down(R::Ask), pass()},
                  {E::anchor_up(), swallow(RoleEffect{kUp, R::Speak})}},
                 AnchorPhase::Idle},
        Sequence{"chord_within_the_window_picks_the_second_role",
                 R::Speak,
                 {{E::anchor_down(), swallow(std::nullopt, TimerCommand::Arm)},
                  {E::second_down(R::Ask), swallow(RoleEffect{kDown, R::Ask}, TimerCommand::Cancel)},
                  {E::second_down(R::Ask), swallow()},  // auto-repeat
                  {E::second_up(R::Ask), swallow(RoleEffect{kUp, R::Ask})},
                  {E::anchor_up(), swallow()}},
                 AnchorPhase::Idle},
        Sequence{"second_first_then_anchor_starts_at_once_and_anchor_release_stops",
                 R::Speak,
                 {{E::second_down(R::Translate), pass()},
                  {E::anchor_down(), swallow(RoleEffect{kDown, R::Translate})},
                  {E::second_up(R::Translate), pass()},
                  {E::anchor_up(), swallow(RoleEffect{kUp, R::Translate})}},
                 AnchorPhase::Idle},
        // With two second keys held when the anchor goes down, ask wins over translate and translate
        // over speak, whichever was pressed first.
        Sequence{"ask_held_after_translate_wins_over_it",
                 R::Speak,
                 {{E::second_down(R::Translate), pass()},
                  {E::second_down(R::Ask), pass()},
                  {E::anchor_down(), swallow(RoleEffect{kDown, R::Ask})},
                  {E::second_up(R::Ask), pass()},
                  {E::second_up(R::Translate), pass()},
                  {E::anchor_up(), swallow(RoleEffect{kUp, R::Ask})}},
                 AnchorPhase::Idle},
        Sequence{"ask_held_before_translate_wins_over_it",
                 R::Speak,
                 {{E::second_down(R::Ask), pass()},
                  {E::second_down(R::Translate), pass()},
                  {E::anchor_down(), swallow(RoleEffect{kDown, R::Ask})},
                  {E::anchor_up(), swallow(RoleEffect{kUp, R::Ask})}},
                 AnchorPhase::Idle},
        Sequence{"translate_wins_over_a_held_speak_second",
                 std::nullopt,
                 {{E::second_down(R::Translate), pass()},
                  {E::second_down(R::Speak), pass()},
                  {E::anchor_down(), swallow(RoleEffect{kDown, R::Translate})},
                  {E::anchor_up(), swallow(RoleEffect{kUp, R::Translate})}},
                 AnchorPhase::Idle},
        Sequence{"ask_wins_over_a_held_speak_second",
                 std::nullopt,
                 {{E::second_down(R::Speak), pass()},
                  {E::second_down(R::Ask), pass()},
                  {E::anchor_down(), swallow(RoleEffect{kDown, R::Ask})},
                  {E::anchor_up(), swallow(RoleEffect{kUp, R::Ask})}},
                 AnchorPhase::Idle},
        Sequence{"a_released_second_no_longer_competes",
                 R::Speak,
                 {{E::second_down(R::Ask), pass()},
                  {E::second_down(R::Translate), pass()},
                  {E::second_up(R::Ask), pass()},
                  {E::anchor_down(), swallow(RoleEffect{kDown, R::Translate})},
                  {E::anchor_up(), swallow(RoleEffect{kUp, R::Translate})}},
                 AnchorPhase::Idle},
        Sequence{"window_elapsed_without_solo_still_lets_a_second_pick",
                 std::nullopt,
                 {{E::anchor_down(), swallow(std::nullopt, TimerCommand::Arm)},
                  {E::window_elapsed(), pass()},
                  {E::second_down(R::Ask), swallow(RoleEffect{kDown, R::Ask}, TimerCommand::Cancel)},
                  {E::second_up(R::Ask), swallow(RoleEffect{kUp, R::Ask})},
                  {E::anchor_up(), swallow()}},
                 AnchorPhase::Idle},
        Sequence{"interrupt_in_the_window_cancels_solo_and_seconds_until_release",
                 R::Speak,
                 {{E::anchor_down(), swallow(std::nullopt, TimerCommand::Arm)},
                  {E::interrupt(), TapDecision{false, std::nullopt, std::nullopt, TimerCommand::Cancel}},
                  {E::window_elapsed(), pass()},
                  {E::second_down(R::Ask), pass()},
                  {E::anchor_up(), swallow()}},
                 AnchorPhase::Idle},
        Sequence{"anchor_press_while_recording_stops_the_active_role",
                 R::Speak,
                 {{E::anchor_down(R::Speak), swallow(RoleEffect{kDown, R::Speak})},
                  {E::anchor_up(), swallow()}},
                 AnchorPhase::Idle},
        Sequence{"independent_keys_act_alone_and_swallow_repeats",
                 std::nullopt,
                 {{E::independent_down(R::Speak), swallow(RoleEffect{kDown, R::Speak})},
                  {E::independent_down(R::Speak), swallow()},
                  {E::independent_up(R::Speak), swallow(RoleEffect{kUp, R::Speak})},
                  {E::independent_up(R::Speak), pass()}},  // a lost key-down: nothing to stop
                 AnchorPhase::Idle},
        Sequence{"undo_and_send_edges_pass_and_change_nothing",
                 R::Speak,
                 {{E::second_down(R::Undo), pass()},
                  {E::independent_down(R::Send), pass()},
                  {E::independent_up(R::Send), pass()},
                  {E::second_up(R::Undo), pass()}},
                 AnchorPhase::Idle},
        Sequence{"lost_anchor_key_up_is_repaired_by_the_next_press_being_a_repeat",
                 R::Speak,
                 {{E::anchor_down(), swallow(std::nullopt, TimerCommand::Arm)},
                  {E::window_elapsed(), TapDecision{false, RoleEffect{kDown, R::Speak}, std::nullopt, TimerCommand::None}},
                  // The key-up never arrived; the next press looks like a repeat and is swallowed.
                  {E::anchor_down(), swallow()},
                  {E::anchor_up(), swallow(RoleEffect{kUp, R::Speak})},
                  {E::anchor_up(), pass()}},
                 AnchorPhase::Idle}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// Before the reset Ask is held and running and the solo is Speak, so anything left over would
// change a later decision: a remembered Ask would start at the next anchor press instead of arming
// the timer, and a remembered Speak would add Down and Up effects to the release.
TEST(AnchorClusterMachine, ResetClearsHeldKeysAndTakesTheNewSolo) {
  AnchorClusterMachine machine(LogicalRole::Speak);
  machine.handle(AnchorEvent::second_down(LogicalRole::Ask));
  machine.handle(AnchorEvent::anchor_down());
  machine.reset(std::nullopt);
  EXPECT_EQ(machine.phase(), AnchorPhase::Idle);
  // The anchor was down before the reset, yet its late key-up now passes like that of a key never
  // pressed. Were the press remembered, this would be swallowed and stop Ask.
  EXPECT_EQ(machine.handle(AnchorEvent::anchor_up()), TapDecision{});
  // No second key is remembered as held and there is no solo any more.
  EXPECT_EQ(machine.handle(AnchorEvent::anchor_down()).timer, TimerCommand::Arm);
  EXPECT_EQ(machine.handle(AnchorEvent::anchor_up()), (TapDecision{true, std::nullopt, std::nullopt, TimerCommand::Cancel}));
}

}  // namespace
}  // namespace talvoro::core
