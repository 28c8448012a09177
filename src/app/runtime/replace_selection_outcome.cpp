/*
 * Maps each outcome of a selection replace to a fixed code word and message. Both public functions
 * go through the same switch, so an outcome's code and message are kept side by side. The returned
 * views point at string literals and stay valid for the whole run.
 */
#include "app/runtime/replace_selection_outcome.hpp"

namespace talvoro::app {
namespace {

struct Answer {
  std::string_view code;
  std::string_view message;
};

Answer answer_of(ReplaceSelectionOutcome outcome) {
  using enum ReplaceSelectionOutcome;
  // There is no default case, so a compiler that warns about unhandled enumerators can point at a
  // new outcome that has no answer yet.
  switch (outcome) {
    case Ok:
      return {"ok", "已替换原选区"};
    case InvalidTask:
      return {"invalid_task", "无法确认要替换的任务，请重新打开结果卡"};
    case NoPending:
      return {"no_pending", "Replacement result expired. Please retry."};
    case NotReplaceable:
      return {"not_replaceable", "This result cannot replace the selection. You can copy or insert it."};
    case PendingMismatch:
      return {"pending_mismatch", "Replacement context changed. Please retry."};
    case Expired:
      return {"expired", "Replacement confirmation expired. Please reselect text and retry."};
    case FocusRestoreFailed:
      return {"focus_restore_failed", "无法回到原来的窗口，请确认目标窗口仍然打开"};
    case FocusMismatch:
      return {"focus_mismatch", "当前焦点已变化，请回到原选区后重试"};
    case SelectionUnavailable:
      return {"selection_unavailable", "没有读到当前选区，请确认仍选中了原文"};
    case SelectionMismatch:
      return {"selection_mismatch", "当前选区和原选区不一致，请重新选择后再试"};
    case PasteFailed:
      return {"paste_failed", "替换未确认完成，请检查目标应用后再决定是否重试"};
    case PendingConsumed:
      return {"pending_consumed", "替换结果已失效，请重新触发语音命令"};
  }
  // Reached only by a value outside the enumerators, which a cast can produce.
  return {"invalid_task", "无法确认要替换的任务，请重新打开结果卡"};
}

}  // namespace

std::string_view replace_selection_code(ReplaceSelectionOutcome outcome) { return answer_of(outcome).code; }
std::string_view replace_selection_message(ReplaceSelectionOutcome outcome) { return answer_of(outcome).message; }

}  // namespace talvoro::app
