#pragma once
// Where the services show things over the game: the one presenter the application
// makes (fw::ui::ImGuiPresenter in the shell, framework/imgui/imgui_presenter.h),
// handed to every service that shows something. Main thread only.
//
//   - Alerts and sheets are modal: one shows at a time, first come first served,
//     and each is answered once through its completion with the pressed button's
//     index. An alert has a title, a message, a cancel button (index 0) and further
//     buttons (1, 2, ... in the order given); a sheet has a title, rows of text and
//     buttons (0, 1, ... in the order given; button 0 plays the cancel part).
//   - Panels are windows over the game, full-window, centred or anchored beside a
//     rectangle (a popover), with an image, scrollable text, buttons and a close
//     button. They stay until closed (by the player or closePanel) and say so
//     through their callbacks. The screens that cover the game draw through them.
//   - Activity overlays dim the game under a box with a line of text and a spinner
//     while something runs; several may show, and removeAllActivities takes every
//     one off at once.
// Panels and activity overlays stack in the order shown; alerts and sheets show
// above them all.
//
// This base class answers as a platform that shows nothing: nothing is shown, no
// completion or callback is called, and the identifiers it gives are 0.
// LogOnlyPresenter writes each alert and sheet to the system log as
// "Presenter: alert '<title>': <message>" (sheets: "Presenter: sheet '<title>'")
// and answers at once with index 0.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/ui/geometry.h"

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

// RGBA bytes, rows from the top, width x height pixels.
struct PanelImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// A row of a list panel: the image fills the row when set; otherwise the title,
// the subtitle under it and a spinner at the right when `spinner`. The badge sits
// at the row's top right.
struct PanelRow {
    std::string title;
    std::string subtitle;
    std::shared_ptr<const PanelImage> image;
    std::shared_ptr<const PanelImage> badge;
    bool spinner = false;
};

struct Panel {
    enum class Placement {
        // The whole view.
        FullWindow,
        // `size` in the middle of the view.
        Centered,
        // `size` beside `anchor`, on a side `arrows` allow (a popover): closed by a
        // click outside it.
        Anchored,
    };
    std::string title;
    Placement placement = Placement::FullWindow;
    // Centered and Anchored; zero gives the presenter's default size. Kept inside the view.
    Size size;
    Rect anchor;
    unsigned arrows = kArrowAny;
    // Shown above the text, scaled down to the panel's width; may be null.
    std::shared_ptr<const PanelImage> image;
    // Scrollable.
    std::string text;
    // A table under the text (a leaderboard): a header, then rows of cells in
    // columns of equal width; a highlighted row is drawn on a tinted band.
    struct TableRow {
        std::vector<std::string> cells;
        bool highlighted = false;
    };
    std::vector<std::string> tableHeader;
    std::vector<TableRow> tableRows;
    // A list's rows, asked for at every frame (they change while the panel shows);
    // drawn below the image, `rowHeight` each, inset by `rowMargin` at the sides and
    // `rowGap` below, scrolling. Null: no list.
    std::function<std::vector<PanelRow>()> rows;
    float rowHeight = 105;
    float rowMargin = 0;
    float rowGap = 5;
    // A row was chosen (its index).
    std::function<void(int row)> rowPressed;
    std::vector<std::string> buttons;
    bool closeButton = true;
    // The buttons answer only this many seconds after the panel was shown, drawn
    // greyed until then.
    double buttonsInactiveFor = 0;
    // The game under it is dimmed.
    bool dimsBackground = true;
    // Once, when the panel was first drawn.
    std::function<void()> opened;
    // A button of `buttons` was pressed (its index); the panel stays until closed.
    std::function<void(int buttonIndex)> buttonPressed;
    // Once, when the panel went, whichever way.
    std::function<void()> closed;
};

using PanelId = uint64_t;
using ActivityId = uint64_t;

class Presenter {
public:
    static constexpr int kCancelButtonIndex = 0;
    static constexpr int kFirstOtherButtonIndex = 1;

    Presenter() = default;
    virtual ~Presenter() = default;
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // An empty completion: nobody waits for the answer. The presenter drops the
    // completion once it has called it.
    virtual void showAlert(const Alert& /*alert*/, AlertCompletion /*completion*/ = {}) {}
    virtual void showSheet(const Sheet& /*sheet*/, AlertCompletion /*completion*/ = {}) {}

    // The panel's identifier (never 0 from a presenter that shows it).
    virtual PanelId showPanel(Panel /*panel*/) { return 0; }
    // Closes the panel (its `closed` is called); false when it is not shown.
    virtual bool closePanel(PanelId /*panel*/) { return false; }
    virtual bool isPanelShown(PanelId /*panel*/) const { return false; }

    // An overlay with `text`, its spinner turning; `fadeIn`: from transparent to
    // opaque in 0.4 seconds.
    virtual ActivityId showActivity(const std::string& /*text*/, bool /*fadeIn*/) { return 0; }
    virtual void setActivityText(ActivityId /*activity*/, const std::string& /*text*/) {}
    // A stopped spinner is hidden.
    virtual void setActivitySpinning(ActivityId /*activity*/, bool /*spinning*/) {}
    virtual void removeActivity(ActivityId /*activity*/) {}
    virtual void removeAllActivities() {}
    virtual size_t activityCount() const { return 0; }

    // Expires when the presenter goes: notes kept per presenter elsewhere check it.
    std::weak_ptr<void> lifetime() const { return m_lifetime; }

private:
    std::shared_ptr<char> m_lifetime = std::make_shared<char>();
};

class LogOnlyPresenter : public Presenter {
public:
    void showAlert(const Alert& alert, AlertCompletion completion = {}) override;
    void showSheet(const Sheet& sheet, AlertCompletion completion = {}) override;
};

}  // namespace fw::ui
