#pragma once
// Where the services show their alerts: a title, a message, a cancel button (index
// 0) and further buttons (1, 2, ... in the order given), answered once through a
// completion with the pressed button's index. Sheets are the same with a title,
// rows of text and buttons (0, 1, ... in the order given; button 0 plays the cancel
// part). Activity overlays dim the game under a box with a line of text and a
// spinner while something runs. The default answers as a platform without alerts:
// nothing is shown, the completion is never called and the identifiers are 0.
// LogOnlyPresenter is the shell's presenter until one that draws exists: it writes
// each alert and sheet to the system log as "Presenter: alert '<title>': <message>"
// (sheets: "Presenter: sheet '<title>'") and answers at once with index 0. Main
// thread only.

#include <cstdint>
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

struct Sheet {
    std::string title;
    // Lines of text, each drawn as it is (wrapped to the sheet's width).
    std::vector<std::string> rows;
    std::vector<std::string> buttons;
    bool operator==(const Sheet&) const = default;
};

using ActivityId = uint64_t;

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
    virtual void showSheet(const Sheet& /*sheet*/, AlertCompletion /*completion*/ = {}) {}

    // An overlay with `text`, its spinner turning; `fadeIn`: from transparent to
    // opaque in 0.4 seconds.
    virtual ActivityId showActivity(const std::string& /*text*/, bool /*fadeIn*/) { return 0; }
    virtual void removeActivity(ActivityId /*activity*/) {}
};

class LogOnlyPresenter : public Presenter {
public:
    void showAlert(const Alert& alert, AlertCompletion completion = {}) override;
    void showSheet(const Sheet& sheet, AlertCompletion completion = {}) override;
};

}  // namespace fw::ui
