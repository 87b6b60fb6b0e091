#pragma once
// Describes an alert, shows it through the presenter and hands the pressed
// button's index to one completion, without the caller keeping the helper alive:
// a shown helper keeps itself until its alert is answered, and the completion is
// called once and cleared. The cancel button is index 0 and the other buttons
// 1, 2, ... in the order added (both assume a cancel title is given). reset()
// empties the description so that the helper can describe another alert. Main
// thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/ui/presenter.h"

namespace fw::ui {

class AlertHelper : public std::enable_shared_from_this<AlertHelper> {
public:
    static constexpr int kCancelButtonIndex = 0;
    static constexpr int kFirstOtherButtonIndex = 1;

    // An empty description. `presenter` outlives the helper's alerts.
    static std::shared_ptr<AlertHelper> create(Presenter& presenter);
    static std::shared_ptr<AlertHelper> create(Presenter& presenter, std::string title, std::string message,
                                               std::string cancelButtonTitle);

    AlertHelper(const AlertHelper&) = delete;
    AlertHelper& operator=(const AlertHelper&) = delete;

    std::string title;
    std::string message;
    std::string cancelButtonTitle;
    // The pressed button's index, once.
    std::function<void(int buttonIndex)> completion;

    void addOtherButtonTitle(std::string title) { m_otherButtonTitles.push_back(std::move(title)); }
    const std::vector<std::string>& otherButtonTitles() const { return m_otherButtonTitles; }
    int cancelButtonIndex() const { return kCancelButtonIndex; }
    int firstOtherButtonIndex() const { return kFirstOtherButtonIndex; }

    // Shows the alert as described now; the helper lives until it is answered.
    void show();
    // Empty texts, no completion, no other buttons. An alert already shown stays
    // and is still answered to whatever completion is set then.
    void reset();

private:
    explicit AlertHelper(Presenter& presenter) : m_presenter(presenter) {}
    void answer(int buttonIndex);

    Presenter& m_presenter;
    std::vector<std::string> m_otherButtonTitles;
};

}  // namespace fw::ui
