/*
 * Answers alerts and sheets without a screen: each is logged as one line, then its completion runs
 * inside the same call, so callers must expect the answer before showAlert or showSheet returns.
 */
#include "framework/ui/presenter.h"

#include "framework/ui/presentable_text.h"
#include "platform/os/system_log.h"

namespace fw::ui {

void LogOnlyPresenter::showAlert(const Alert& alert, AlertCompletion completion) {
    platform::systemLog(
        ("Presenter: alert '" + presentableLine(alert.title) + "': " + presentableLine(alert.message)).c_str());
    if (completion) completion(kCancelButtonIndex);
}

void LogOnlyPresenter::showSheet(const Sheet& sheet, AlertCompletion completion) {
    platform::systemLog(("Presenter: sheet '" + presentableLine(sheet.title) + "'").c_str());
    if (completion) completion(0);
}

}  // namespace fw::ui
