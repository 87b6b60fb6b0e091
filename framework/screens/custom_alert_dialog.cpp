/*
 * Shows an alert through the presenter and turns the pressed index back into that button's text
 * for the delegate. The texts stay in the dialog after show(), because buttonPressed() looks the
 * answer up in them.
 */
#include "framework/screens/custom_alert_dialog.h"

namespace fw {

CustomAlertDialog::CustomAlertDialog(ui::Presenter& presenter, std::string title, std::string message,
                                     std::string destructive, std::vector<std::string> others)
    : m_presenter(presenter),
      m_title(std::move(title)),
      m_message(std::move(message)),
      m_destructiveButtonText(std::move(destructive)),
      m_otherButtonText(std::move(others)) {}

std::shared_ptr<CustomAlertDialog> CustomAlertDialog::create(ui::Presenter& presenter, std::string title,
                                                             std::string message, std::string destructiveButtonText,
                                                             std::vector<std::string> otherButtonText) {
    // The constructor is private, so make_shared cannot reach it; the shared_ptr made here is also
    // what gives show() a working weak_from_this().
    return std::shared_ptr<CustomAlertDialog>(new CustomAlertDialog(
        presenter, std::move(title), std::move(message), std::move(destructiveButtonText), std::move(otherButtonText)));
}

void CustomAlertDialog::show() {
    std::weak_ptr<CustomAlertDialog> weak = weak_from_this();
    m_presenter.showAlert({m_title, m_message, m_destructiveButtonText, m_otherButtonText}, [weak](int index) {
        // The locked pointer keeps the dialog alive through the delegate's call, even if the
        // delegate drops the owner's reference.
        if (std::shared_ptr<CustomAlertDialog> dialog = weak.lock()) dialog->buttonPressed(index);
    });
}

void CustomAlertDialog::buttonPressed(int buttonIndex) {
    if (!m_delegate || buttonIndex < 0) return;
    if (buttonIndex == 0) {
        m_delegate->dialogButtonPressedWithText(*this, m_destructiveButtonText);
        return;
    }
    // With two other texts, index 2 gives the second one and index 3 falls outside and is ignored.
    const size_t other = static_cast<size_t>(buttonIndex - 1);
    if (other < m_otherButtonText.size()) m_delegate->dialogButtonPressedWithText(*this, m_otherButtonText[other]);
}

}  // namespace fw
