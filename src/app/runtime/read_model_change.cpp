/*
 * Turns each change into writes on the read model through one visitor. update_read_model takes the
 * lock and then calls apply_change, which does no locking itself, so a direct caller must make
 * sure nobody else uses the model.
 */
#include "app/runtime/read_model_change.hpp"

#include <fmt/format.h>

namespace talvoro::app {
namespace {

using namespace read_model_change;

// std::visit needs an overload for every alternative, so a new change type without one here does
// not compile.
struct Apply {
  AppReadModel& model;

  void operator()(const ToIdle&) const { model.current_state = "idle"; }
  void operator()(const ToRecording& change) const {
    model.current_state = "recording";
    model.last_task_trace_id = change.trace_id;
  }
  void operator()(const ToTranscribing&) const { model.current_state = "transcribing"; }
  void operator()(const ToOrganizing&) const { model.current_state = "organizing"; }
  void operator()(const ToInjecting&) const { model.current_state = "injecting"; }
  void operator()(const PendingInsertSet& change) const {
    model.has_pending_insert = true;
    model.pending_insert_text_chars = change.chars;
  }
  void operator()(const PendingInsertCleared&) const {
    model.has_pending_insert = false;
    // Emptied and not set to 0, so no pending insert differs from a pending one of zero
    // characters.
    model.pending_insert_text_chars.reset();
  }
  void operator()(const PendingInsertClearedIdle&) const {
    (*this)(PendingInsertCleared{});
    (*this)(ToIdle{});
  }
  void operator()(const IdleWithError& change) const {
    model.current_state = "idle";
    // No change here clears last_error, so it stays through later tasks until the next error
    // replaces it.
    model.last_error = fmt::format("{}: {}", change.code, change.message);
  }
  void operator()(const Failed& change) const {
    (*this)(IdleWithError{change.code, change.message});
    // Code "ERR_ASR_004" gives "failed:ERR_ASR_004" here, while last_error also carries the
    // message.
    model.last_task_result = fmt::format("failed:{}", change.code);
  }
  void operator()(const Archived& change) const {
    model.current_state = change.state;
    model.last_task_trace_id = change.trace_id;
    model.last_task_result = change.result;
    model.last_task_press_type = change.press_type;
    model.last_task_duration_ms = change.duration_ms;
  }
};

}  // namespace

void apply_change(AppReadModel& model, const ReadModelChange& change) { std::visit(Apply{model}, change); }

void update_read_model(const SharedReadModel& read_model, const ReadModelChange& change) {
  if (auto guard = read_model->lock()) {
    apply_change(**guard, change);
  }
}

}  // namespace talvoro::app
