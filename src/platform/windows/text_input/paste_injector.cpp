#include "platform/windows/text_input/paste_injector.hpp"

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/injector/focus_rules.hpp"

namespace talvoro::platform {

PasteInjector::PasteInjector(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<WindowsTextInjector> keys)
    : clipboard_(std::move(clipboard)), keys_(std::move(keys)) {}

core::InjectOutcome PasteInjector::inject(const core::InjectRequest& request, const core::FocusSnapshot& current) {
  if (!core::focus_matches(request.target, current)) {
    common::log::write("[injector] 焦点不匹配: 期望={} 当前={} (ERR_INJ_001)", request.target.app_name,
                       current.app_name);
    return core::InjectOutcome{};
  }
  const std::vector<core::ClipboardItem> backup = clipboard_->read_items();
  const bool has_backup = !backup.empty();
  if (has_backup) {
    common::log::write("[injector] 剪贴板已备份");
  }
  if (!clipboard_->write_text(request.text)) {
    common::log::write("[injector] 剪贴板写入失败 → WaitingInsert (ERR_INJ_002)");
    if (has_backup) {
      common::log::line(clipboard_->write_items(backup) ? "[injector] 剪贴板已恢复（写入失败后）"
                                                        : "[injector] 剪贴板恢复失败（写入失败后，原内容未能写回）");
    }
    return core::InjectOutcome{};
  }
  const std::int64_t written = clipboard_->change_count();
  // The paste waits for the application to read the clipboard before it returns, so the saved content
  // only goes back once the new text has been taken.
  const bool pasted = keys_->inject_via_paste();
  if (has_backup) {
    restore_unless_replaced(backup, written);
  }
  if (!pasted) {
    common::log::write("[injector] 粘贴操作失败 → WaitingInsert (ERR_INJ_003)");
    return core::InjectOutcome{};
  }
  const std::uint64_t chars = common::utf8::char_count(request.text);
  common::log::write("[injector] 注入完成: {} 字符 via Paste", chars);
  return core::InjectOutcome{chars};
}

void PasteInjector::restore_unless_replaced(const std::vector<core::ClipboardItem>& backup, std::int64_t written) {
  // Whatever the user copied during the wait is newer than the backup: putting the backup back would
  // throw that copy away.
  if (clipboard_->change_count() != written) {
    common::log::line("[injector] 恢复前剪贴板已有新内容，保留新内容，不恢复备份");
    return;
  }
  common::log::line(clipboard_->write_items(backup) ? "[injector] 剪贴板已恢复"
                                                    : "[injector] 剪贴板恢复失败（原内容未能写回）");
}

}  // namespace talvoro::platform
