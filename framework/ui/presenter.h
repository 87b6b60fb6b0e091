#pragma once
// Where the services show their alerts: a title, a message, a cancel button (index
// 0) and further buttons (1, 2, ... in the order given), answered once through a
// completion with the pressed button's index. The default answers as a platform
// without alerts: nothing is shown and the completion is never called.
// LogOnlyPresenter is the shell's presenter until one that draws exists: it writes
// each alert to the system log as "Presenter: alert '<title>': <message>" and
// answers at once with the cancel index. Main thread only.

#include <functional>
#include <string>
#include <vector>

namespace fw::ui {

struct Alert {
    std::string title;
    std::string message;
    std::string cancelButtonTitle;
    std::vector<std::string> otherButtonTitles;
    bool operator==(const Alert&) const = default;
};

// The pressed button's index: 0 for the cancel button, 1 for the first other one.
using AlertCompletion = std::function<void(int buttonIndex)>;

class Presenter {
public:
    static constexpr int kCancelButtonIndex = 0;
    static constexpr int kFirstOtherButtonIndex = 1;

    Presenter() = default;
    virtual ~Presenter() = default;
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // An empty completion: nobody waits for the answer.
    virtual void showAlert(const Alert& /*alert*/, AlertCompletion /*completion*/ = {}) {}
};

class LogOnlyPresenter : public Presenter {
public:
    void showAlert(const Alert& alert, AlertCompletion completion = {}) override;
};

}  // namespace fw::ui
