#include "framework/ui/alert_helper.h"

namespace fw::ui {

std::shared_ptr<AlertHelper> AlertHelper::create(Presenter& presenter) {
    return std::shared_ptr<AlertHelper>(new AlertHelper(presenter));
}

std::shared_ptr<AlertHelper> AlertHelper::create(Presenter& presenter, std::string title, std::string message,
                                                 std::string cancelButtonTitle) {
    std::shared_ptr<AlertHelper> helper = create(presenter);
    helper->title = std::move(title);
    helper->message = std::move(message);
    helper->cancelButtonTitle = std::move(cancelButtonTitle);
    return helper;
}

void AlertHelper::show() {
    // The completion holds the helper until the presenter has answered and dropped it.
    m_presenter.showAlert({title, message, cancelButtonTitle, m_otherButtonTitles},
                          [self = shared_from_this()](int buttonIndex) { self->answer(buttonIndex); });
}

void AlertHelper::reset() {
    title.clear();
    message.clear();
    cancelButtonTitle.clear();
    completion = nullptr;
    m_otherButtonTitles.clear();
}

void AlertHelper::answer(int buttonIndex) {
    if (!completion) return;
    // Cleared before the call: a completion that shows the helper again sets a new one.
    std::function<void(int)> call = std::move(completion);
    completion = nullptr;
    call(buttonIndex);
}

}  // namespace fw::ui
