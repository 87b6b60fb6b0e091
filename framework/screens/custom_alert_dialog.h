#pragma once
// An alert whose delegate is told the text of the pressed button rather than its
// index: the destructive text is the cancel button (index 0), the other texts
// follow in order. The dialog takes no reference on itself: its owner must hold it
// until the answer. The presenter holds it weakly, so a dialog its owner dropped
// is never answered and nothing is called on it. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "framework/ui/presenter.h"

namespace fw {

class CustomAlertDialog;

class CustomAlertDialogDelegate {
public:
    virtual ~CustomAlertDialogDelegate() = default;
    virtual void dialogButtonPressedWithText(CustomAlertDialog& dialog, const std::string& text) = 0;
};

class CustomAlertDialog : public std::enable_shared_from_this<CustomAlertDialog> {
public:
    // `presenter` outlives the dialog's alert.
    static std::shared_ptr<CustomAlertDialog> create(ui::Presenter& presenter, std::string title, std::string message,
                                                     std::string destructiveButtonText,
                                                     std::vector<std::string> otherButtonText);
    CustomAlertDialog(const CustomAlertDialog&) = delete;
    CustomAlertDialog& operator=(const CustomAlertDialog&) = delete;

    void show();

    // Not owned; null for none (the answer then does nothing).
    void setDelegate(CustomAlertDialogDelegate* delegate) { m_delegate = delegate; }
    CustomAlertDialogDelegate* delegate() const { return m_delegate; }

    // The alert's answer: index 0 the destructive text, i > 0 other text i - 1.
    void buttonPressed(int buttonIndex);

private:
    CustomAlertDialog(ui::Presenter& presenter, std::string title, std::string message, std::string destructive,
                      std::vector<std::string> others);

    ui::Presenter& m_presenter;
    std::string m_title;
    std::string m_message;
    std::string m_destructiveButtonText;
    std::vector<std::string> m_otherButtonText;
    CustomAlertDialogDelegate* m_delegate = nullptr;
};

}  // namespace fw
