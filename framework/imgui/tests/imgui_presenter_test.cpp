// The services' presenter on headless ES 1.1 and ES 2.0 contexts, driven by
// synthetic presses: the alert queue and its answers, keys, the texts as drawn,
// panels, activity overlays, and the input it keeps from the game. The alert
// helper's and the custom alert's behaviour is checked on this presenter and on
// the scripted one, the same scenario on both.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/application_controller.h"
#include "framework/catalogue/library.h"
#include "framework/imgui/imgui_presenter.h"
#include "framework/imgui/tests/presenter_driver.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/screens/activity_view.h"
#include "framework/screens/custom_alert_dialog.h"
#include "framework/testing/service_fakes.h"
#include "framework/ui/alert_helper.h"
#include "platform/view/gl_view.h"

namespace fw::ui {
namespace {

using engine::gl::testing::GlTest;
using namespace fw::ui::testing;

// How a scenario presses buttons and sees what shows, on either presenter.
struct Driver {
    Presenter& presenter;
    // Presses button `index` of the visible alert; false when none shows.
    std::function<bool(int index)> press;
    // The visible alert's title; "" when none shows.
    std::function<std::string()> visible;
};

// The alert helper: kept alive by its showing, indices in order, answered once,
// queued first in first out, and safe to show again from a completion.
void alertHelperScenario(const Driver& d) {
    SCOPED_TRACE("alert helper");
    // Created, shown and released at once: the answer still arrives, then it goes.
    std::vector<int> got;
    std::weak_ptr<AlertHelper> weak;
    {
        auto helper = AlertHelper::create(d.presenter, "Released", "at once", "Cancel");
        helper->addOtherButtonTitle("Fine");
        helper->completion = [&got](int index) { got.push_back(index); };
        helper->show();
        weak = helper;
    }
    EXPECT_FALSE(weak.expired()) << "the showing keeps the helper";
    ASSERT_TRUE(d.press(1));
    EXPECT_EQ(got, std::vector<int>{1});
    EXPECT_TRUE(weak.expired()) << "the helper outlived its answer";

    // Three alerts at once: one visible at a time, in order; cancel, then two others.
    got.clear();
    std::shared_ptr<AlertHelper> kept;
    for (const char* title : {"First", "Second", "Third"}) {
        auto helper = AlertHelper::create(d.presenter, title, "", "Cancel");
        helper->addOtherButtonTitle("One");
        helper->addOtherButtonTitle("Two");
        helper->completion = [&got](int index) { got.push_back(index); };
        helper->show();
        kept = helper;
    }
    EXPECT_EQ(d.visible(), "First");
    ASSERT_TRUE(d.press(0));
    EXPECT_EQ(d.visible(), "Second");
    ASSERT_TRUE(d.press(1));
    EXPECT_EQ(d.visible(), "Third");
    ASSERT_TRUE(d.press(2));
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(d.visible(), "");
    // A second press cannot reach the completion: it was cleared.
    EXPECT_FALSE(kept->completion);
    EXPECT_FALSE(d.press(2));
    EXPECT_EQ(got.size(), 3u);

    // reset empties the description.
    kept->addOtherButtonTitle("More");
    kept->completion = [](int) {};
    kept->reset();
    EXPECT_EQ(kept->title + kept->message + kept->cancelButtonTitle, "");
    EXPECT_TRUE(kept->otherButtonTitles().empty());
    EXPECT_FALSE(kept->completion);

    // A completion that shows another alert sees it after its own is gone.
    std::vector<std::string> seen;
    auto outer = AlertHelper::create(d.presenter, "Outer", "", "OK");
    outer->completion = [&](int) {
        seen.push_back("in completion: " + d.visible());
        auto inner = AlertHelper::create(d.presenter, "Inner", "", "OK");
        inner->completion = [&seen](int index) { seen.push_back("inner " + std::to_string(index)); };
        inner->show();
    };
    outer->show();
    outer.reset();
    ASSERT_TRUE(d.press(0));
    EXPECT_EQ(d.visible(), "Inner");
    ASSERT_TRUE(d.press(0));
    EXPECT_EQ(seen, (std::vector<std::string>{"in completion: ", "inner 0"}));
}

struct RecordingDelegate : CustomAlertDialogDelegate {
    void dialogButtonPressedWithText(CustomAlertDialog&, const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// The custom alert tells its delegate the pressed text; a dropped dialog hears nothing.
void customAlertScenario(const Driver& d) {
    SCOPED_TRACE("custom alert");
    RecordingDelegate delegate;
    auto dialog = CustomAlertDialog::create(d.presenter, "Quit?", "", "Delete", {"A", "B"});
    dialog->setDelegate(&delegate);
    dialog->show();
    ASSERT_TRUE(d.press(2));
    dialog->show();
    ASSERT_TRUE(d.press(0));
    EXPECT_EQ(delegate.texts, (std::vector<std::string>{"B", "Delete"}));

    // The owner drops the dialog while it shows: the answer calls nothing.
    dialog->show();
    std::weak_ptr<CustomAlertDialog> weak = dialog;
    dialog.reset();
    EXPECT_TRUE(weak.expired()) << "the presenter must not keep the dialog";
    ASSERT_TRUE(d.press(1));
    EXPECT_EQ(delegate.texts.size(), 2u);
}

// The scripted presenter holding every alert until pressed; alerts are answered
// first in first out, so the oldest waiting is the visible one.
void onScriptedPresenter(const std::function<void(const Driver&)>& scenario) {
    fw::testing::Transcript transcript;
    fw::testing::ScriptedPresenter presenter(transcript, nullptr);
    presenter.answer = fw::testing::Answer::never();
    scenario({presenter, [&](int index) { return presenter.press(index); },
              [&] {
                  const size_t waiting = presenter.pending.size();
                  return waiting ? presenter.alerts[presenter.alerts.size() - waiting].title : std::string();
              }});
}

TEST(AlertHelper, OnTheScriptedPresenter) { onScriptedPresenter(alertHelperScenario); }

TEST(CustomAlertDialog, OnTheScriptedPresenter) { onScriptedPresenter(customAlertScenario); }

class ImGuiPresenterTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped()) return;
        beginTarget(kSide, kSide);
        ImGuiPresenter::Options options;
        options.clock = &clock;
        options.fontPath = ENGINE_PRESENTER_FONT;
        presenter = std::make_unique<ImGuiPresenter>(std::move(options));
    }
    void TearDown() override {
        presenter.reset();
        GlTest::TearDown();
    }
    Driver driver() {
        return {*presenter, [this](int index) { return pressModalButton(*presenter, index); },
                [this] { return presenter->visibleModalTitle().value_or(""); }};
    }

    VirtualShellClock clock;
    std::unique_ptr<ImGuiPresenter> presenter;
};
ENGINE_GL_INSTANTIATE(ImGuiPresenterTest);

class FirstFrameClose : public ImGuiPresenterTest {};
ENGINE_GL_INSTANTIATE(FirstFrameClose);

TEST_P(ImGuiPresenterTest, AlertHelperBySyntheticPresses) {
    alertHelperScenario(driver());
    EXPECT_FALSE(presenter->isShowingAnything());
    EXPECT_EQ(takeGLErrors(), "");
}

TEST_P(ImGuiPresenterTest, CustomAlertDialogBySyntheticPresses) { customAlertScenario(driver()); }

// Enter presses the first other button (or the only one), Escape the cancel
// button; an alert without a cancel button ignores Escape.
TEST_P(ImGuiPresenterTest, EnterAndEscapeAnswerWithoutChangingIndices) {
    const struct {
        const char* what;
        std::string cancel;
        std::vector<std::string> others;
        int32_t key;
        int expected;  // -1: still showing
    } cases[] = {
        {"enter, two others", "Cancel", {"One", "Two"}, SDLK_RETURN, 1},
        {"escape, two others", "Cancel", {"One", "Two"}, SDLK_ESCAPE, 0},
        {"enter, cancel only", "OK", {}, SDLK_RETURN, 0},
        {"keypad enter", "No", {"Yes"}, SDLK_KP_ENTER, 1},
        {"escape without cancel", "", {"Only"}, SDLK_ESCAPE, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int got = -1;
        presenter->showAlert({"Keys", "", c.cancel, c.others}, [&got](int index) { got = index; });
        stroke(*presenter, c.key);
        EXPECT_EQ(got, c.expected);
        if (c.expected < 0) {
            EXPECT_TRUE(presenter->isShowingAnything());
            ASSERT_TRUE(pressModalButton(*presenter, 1));
        }
        EXPECT_FALSE(presenter->isShowingAnything());
    }
}

// Texts from scripts and the network: controls dropped, invalid UTF-8 as U+FFFD,
// cut at 4 KiB; an alert with nothing to press gets "OK"; layouts keep indices.
TEST_P(ImGuiPresenterTest, TextsAreMadeSafeAndEveryAlertCanBeClosed) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        Alert alert;
        std::string title;
        std::vector<std::string> buttons;  // as drawn, in order
        int press;                         // a button's index, answered as it is
    } cases[] = {
        {"controls and bad bytes",
         {"A\x01"
          "b\x7F\tc\xC3(",
          "",
          "Can\ncel",
          {"Go\x1B"}},
         "Abc" + fffd + "(",
         {"Can cel", "Go"},
         1},
        {"no buttons at all", {"", "message", "", {}}, "", {"OK"}, 0},
        {"empty other titles skipped", {"T", "", "", {"", "Real"}}, "T", {"Real"}, 2},
        {"three stacked, cancel last", {"T", "", "C", {"1", "2"}}, "T", {"1", "2", "C"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int got = -2;
        presenter->showAlert(c.alert, [&got](int index) { got = index; });
        EXPECT_EQ(presenter->visibleModalTitle().value_or("?"), c.title);
        EXPECT_EQ(presenter->visibleModalButtons(), c.buttons);
        ASSERT_TRUE(pressModalButton(*presenter, c.press));
        EXPECT_EQ(got, c.press);
    }
    // A long message is cut at 4 KiB on a character boundary.
    std::string longText;
    while (longText.size() < 5000) longText += "\xC3\xA9";  // é
    std::string shown;
    presenter->showSheet({"Long", {longText}, {"OK"}});
    presenter->showActivity(longText, false);
    const ActivityId id = presenter->showActivity(longText, false);
    shown = presenter->activityText(id).value_or("");
    EXPECT_EQ(shown.size(), 4096u);
    EXPECT_EQ(shown.substr(shown.size() - 2), "\xC3\xA9");
    ASSERT_TRUE(pressModalButton(*presenter, 0));
    presenter->removeAllActivities();
    EXPECT_EQ(takeGLErrors(), "");
}

// Panels open once drawn, tell their buttons, close by the close button, by
// closePanel or by a click outside a popover, each telling "closed" once; alerts
// show above them and take the input first.
// A panel's buttons may answer only some time after it was shown (the house
// ads' Close): presses before then are dropped, not kept for later.
TEST_P(ImGuiPresenterTest, PanelButtonsAnswerOnlyAfterTheirDelay) {
    std::vector<int> pressed;
    Panel panel;
    panel.title = "Card";
    panel.placement = Panel::Placement::Centered;
    panel.size = {160, 120};
    panel.buttons = {"Close"};
    panel.closeButton = false;
    panel.buttonsInactiveFor = 2.0;
    panel.buttonPressed = [&pressed](int i) { pressed.push_back(i); };
    const PanelId id = presenter->showPanel(panel);
    frame(*presenter);
    clock.advance(1.9);
    click(*presenter, *presenter->panelButtonRect(id, 0));
    EXPECT_TRUE(pressed.empty());
    clock.advance(0.1);
    click(*presenter, *presenter->panelButtonRect(id, 0));
    EXPECT_EQ(pressed, std::vector<int>{0});
}

TEST_P(ImGuiPresenterTest, PanelsTellOpenedPressedAndClosedOnce) {
    std::vector<std::string> trace;
    auto panelNamed = [&](const std::string& name, Panel::Placement placement) {
        Panel panel;
        panel.title = name;
        panel.placement = placement;
        panel.size = {160, 120};
        panel.anchor = {100, 20, 40, 20};
        panel.arrows = kArrowUp;
        panel.text = "Line one\nLine two";
        panel.buttons = {"Left", "Right"};
        panel.opened = [&trace, name] { trace.push_back(name + " opened"); };
        panel.buttonPressed = [&trace, name](int i) { trace.push_back(name + " button " + std::to_string(i)); };
        panel.closed = [&trace, name] { trace.push_back(name + " closed"); };
        return panel;
    };
    const PanelId full = presenter->showPanel(panelNamed("full", Panel::Placement::FullWindow));
    const PanelId centred = presenter->showPanel(panelNamed("centred", Panel::Placement::Centered));
    EXPECT_TRUE(trace.empty()) << "opened before it was drawn";
    frame(*presenter);
    EXPECT_EQ(trace, (std::vector<std::string>{"full opened", "centred opened"}));
    trace.clear();

    // Only the top panel takes presses.
    click(*presenter, *presenter->panelButtonRect(centred, 1));
    click(*presenter, *presenter->panelButtonRect(full, 0));
    EXPECT_EQ(trace, std::vector<std::string>{"centred button 1"});
    trace.clear();

    // With an alert above both, Escape answers the alert and leaves the panels.
    int answered = -1;
    presenter->showAlert({"Over", "panels", "OK", {}}, [&answered](int index) { answered = index; });
    stroke(*presenter, SDLK_ESCAPE);
    EXPECT_EQ(answered, 0);
    EXPECT_TRUE(presenter->isPanelShown(centred));
    EXPECT_TRUE(trace.empty());

    click(*presenter, *presenter->panelCloseRect(centred));
    EXPECT_FALSE(presenter->isPanelShown(centred));
    EXPECT_TRUE(presenter->closePanel(full));
    EXPECT_FALSE(presenter->closePanel(full)) << "closed twice";
    EXPECT_EQ(trace, (std::vector<std::string>{"centred closed", "full closed"}));
    trace.clear();

    // A popover goes on a click outside it.
    const PanelId popover = presenter->showPanel(panelNamed("popover", Panel::Placement::Anchored));
    frame(*presenter);
    const Rect box = *presenter->panelRect(popover);
    EXPECT_GE(box.y, 40) << "below its anchor, as the up arrow asks";
    click(*presenter, {2, kSide - 4, 2, 2});
    EXPECT_EQ(trace, (std::vector<std::string>{"popover opened", "popover closed"}));
    EXPECT_FALSE(presenter->isShowingAnything());
    EXPECT_EQ(takeGLErrors(), "");
}

// A panel's image is drawn under its title bar; one whose bytes do not match its
// size is refused and the panel shows without it.
TEST_P(ImGuiPresenterTest, PanelImagesAreDrawnAndBadOnesRefused) {
    auto red = std::make_shared<PanelImage>();
    red->width = red->height = 8;
    for (int i = 0; i < 64; ++i) red->rgba.insert(red->rgba.end(), {255, 0, 0, 255});
    auto torn = std::make_shared<PanelImage>(*red);
    torn->rgba.pop_back();
    for (const auto& [image, drawn] : {std::pair{red, true}, std::pair{torn, false}}) {
        Panel panel;
        panel.title = "Picture";
        panel.image = image;
        panel.dimsBackground = false;
        const PanelId id = presenter->showPanel(panel);
        beginTarget(kSide, kSide);
        frame(*presenter);
        const engine::gl::testing::Pixels pixels = readPixels(0, 0, kSide, kSide);
        // The image's middle: centred, just under the 44-point title bar.
        const uint8_t* p = pixels.at(kSide / 2, 44 + 8 + 4);
        EXPECT_EQ(p[0] == 255 && p[1] == 0 && p[2] == 0, drawn) << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
        EXPECT_TRUE(presenter->closePanel(id));
        frame(*presenter);
    }
    EXPECT_EQ(takeGLErrors(), "");
}

// A list panel asks for its rows at every frame, so rows that change while it
// shows are drawn as they are now; a click on a row presses it, once.
TEST_P(ImGuiPresenterTest, CatalogueViewsListRowsFollowTheirSourceAndArePressed) {
    std::vector<int> pressed;
    int asked = 0;
    std::string secondTitle = "Loading";
    Panel panel;
    panel.title = "List";
    panel.rowHeight = 40;
    panel.rowMargin = 10;
    panel.rows = [&] {
        ++asked;
        std::vector<PanelRow> rows(2);
        rows[0].title = "First";
        rows[1].title = secondTitle;
        return rows;
    };
    panel.rowPressed = [&pressed](int row) { pressed.push_back(row); };
    const PanelId id = presenter->showPanel(panel);
    frame(*presenter);
    const std::optional<Rect> second = presenter->panelRowRect(id, 1);
    ASSERT_TRUE(second);
    EXPECT_FALSE(presenter->panelRowRect(id, 2));
    const Rect box = *presenter->panelRect(id);
    EXPECT_EQ(second->width, box.width - 20) << "inset by the margin on both sides";
    secondTitle = "Loaded";
    const int before = asked;
    click(*presenter, *second);
    EXPECT_GT(asked, before);
    EXPECT_EQ(pressed, std::vector<int>{1});
    EXPECT_EQ(takeGLErrors(), "");
}

class AlertButtonText : public ImGuiPresenterTest {};
ENGINE_GL_INSTANTIATE(AlertButtonText);

// A popover list with neither a title nor a Close button (the tablet's more-games
// list) has no empty title bar over its rows; a title or a Close button brings it.
TEST_P(AlertButtonText, APanelWithNeitherTitleNorCloseHasNoEmptyBar) {
    const struct {
        const char* title;
        bool closeButton;
        bool bar;
    } rows[] = {{"", false, false}, {"List", false, true}, {"", true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.title) + (row.closeButton ? " close" : ""));
        Panel panel;
        panel.title = row.title;
        panel.closeButton = row.closeButton;
        panel.placement = Panel::Placement::Anchored;
        panel.anchor = {100, 10, 40, 20};
        panel.arrows = kArrowUp;
        panel.size = {200, 200};
        panel.dimsBackground = false;
        panel.rowHeight = 40;
        panel.rows = [] { return std::vector<PanelRow>(1); };
        const PanelId id = presenter->showPanel(panel);
        beginTarget(kSide, kSide);
        frame(*presenter);
        const std::optional<Rect> box = presenter->panelRect(id);
        const std::optional<Rect> first = presenter->panelRowRect(id, 0);
        ASSERT_TRUE(box && first);
        EXPECT_EQ(first->y >= box->y + 44, row.bar) << "the first row at " << first->y - box->y;
        // The bar's grey, or the panel's white, just under the box's top edge.
        const engine::gl::testing::Pixels pixels = readPixels(0, 0, kSide, kSide);
        const uint8_t* p = pixels.at(static_cast<int>(box->x + box->width / 2), static_cast<int>(box->y + 2));
        EXPECT_EQ(p[0] < 250, row.bar) << int(p[0]);
        EXPECT_TRUE(presenter->closePanel(id));
        frame(*presenter);
    }
    EXPECT_EQ(takeGLErrors(), "");
}

// removeFromView takes every activity overlay off and leaves the panel; the text
// follows setActivityText; the fade reaches full opacity at 0.4 s.
TEST_P(ImGuiPresenterTest, ActivityOverlayRemovalTextAndFade) {
    Panel under;
    under.title = "Under";
    const PanelId panel = presenter->showPanel(under);
    auto first = ActivityView::showInView(*presenter, "Communicating with the store...", true);
    auto second = ActivityView::showInView(*presenter, "Second", false);
    EXPECT_EQ(presenter->activityCount(), 2u);
    EXPECT_EQ(presenter->activityOpacity(first->id()), 0.0f);
    EXPECT_EQ(presenter->activityOpacity(second->id()), 1.0f) << "not animated: opaque at once";
    clock.advance(0.2);
    EXPECT_NEAR(presenter->activityOpacity(first->id()), 0.5f, 0.01f);
    clock.advance(0.2);
    EXPECT_FLOAT_EQ(presenter->activityOpacity(first->id()), 1.0f);

    first->setActivityText("Restoring\x07 purchases");
    EXPECT_EQ(first->activityText(), "Restoring\x07 purchases");
    EXPECT_EQ(presenter->activityText(first->id()), "Restoring purchases");
    frame(*presenter);

    ActivityView::removeFromView(*presenter);
    EXPECT_EQ(presenter->activityCount(), 0u);
    EXPECT_TRUE(presenter->isPanelShown(panel));
    first->setActivityText("gone");  // a handle on a removed overlay does nothing
    EXPECT_EQ(presenter->activityCount(), 0u);
    presenter->closePanel(panel);
    EXPECT_EQ(takeGLErrors(), "");
}

// The game's delegate that counts the touches the view hands it.
struct TouchCounter : platform::GLViewDelegate {
    void renderFrame(platform::GLView&, double) override {}
    void touchBegan(platform::GLView&, TouchId, float, float) override { ++touches; }
    int touches = 0;
};

// While an alert shows, a click on the game's area reaches no game touch; after
// the answer it does.
TEST_P(ImGuiPresenterTest, AVisibleAlertKeepsEveryClickFromTheGame) {
    platform::GLView view;
    TouchCounter game;
    view.pushDelegate(&game);
    view.addOverlay(presenter.get());
    struct : platform::GLViewListener {
    } listener;
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_LEFT;
    press.button.x = 5;
    press.button.y = 5;
    SDL_Event release = press;
    release.type = SDL_MOUSEBUTTONUP;

    presenter->showAlert({"Modal", "", "OK", {}});
    view.handleEvent(press, listener);
    view.handleEvent(release, listener);
    EXPECT_EQ(game.touches, 0);
    ASSERT_TRUE(pressModalButton(*presenter, 0));
    EXPECT_FALSE(view.overlayTakesInput());
    view.handleEvent(press, listener);
    view.handleEvent(release, listener);
    EXPECT_EQ(game.touches, 1);
    view.removeOverlay(presenter.get());
    view.popDelegate();
}

// Alerts beyond the queue's bound are answered 0 unseen; a completion is never
// called twice, and a presenter that goes answers nothing.
TEST_P(ImGuiPresenterTest, TheQueueIsBoundedAndAGonePresenterAnswersNothing) {
    int answers = 0;
    for (size_t i = 0; i < ImGuiPresenter::kMaxQueuedModals + 3; ++i)
        presenter->showAlert({"Many", "", "OK", {}}, [&answers](int) { ++answers; });
    EXPECT_EQ(presenter->queuedModalCount(), ImGuiPresenter::kMaxQueuedModals);
    EXPECT_EQ(answers, 3);
    presenter.reset();
    EXPECT_EQ(answers, 3);
}

}  // namespace
// A panel closed in the frame that first drew it (Escape, a click outside a
// popover, another callback of that frame) hears "opened" before "closed"; one
// closed before it was drawn hears only "closed".
TEST_P(FirstFrameClose, APanelClosedInItsFirstFrameHearsOpenedFirst) {
    std::vector<std::string> trace;
    auto traced = [&trace](const std::string& name, Panel::Placement placement) {
        Panel panel;
        panel.title = name;
        panel.placement = placement;
        panel.size = {160, 120};
        panel.anchor = {100, 20, 40, 20};
        panel.arrows = kArrowUp;
        panel.opened = [&trace, name] { trace.push_back(name + " opened"); };
        panel.closed = [&trace, name] { trace.push_back(name + " closed"); };
        return panel;
    };
    const struct {
        const char* what;
        Panel::Placement placement;
        std::function<void()> input;
    } ways[] = {
        {"escape", Panel::Placement::FullWindow, [this] { presenter->input().key(SDLK_ESCAPE, true); }},
        {"a click outside a popover", Panel::Placement::Anchored,
         [this] {
             presenter->input().pointerMoved(2, kSide - 4);
             presenter->input().pointerButton(0, true);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        trace.clear();
        presenter->showPanel(traced("panel", way.placement));
        way.input();
        frame(*presenter);
        presenter->input().reset();
        frame(*presenter);
        EXPECT_EQ(trace, (std::vector<std::string>{"panel opened", "panel closed"}));
        EXPECT_FALSE(presenter->isShowingAnything());
    }

    // The first panel's "opened" closes the second, drawn in the same frame.
    trace.clear();
    PanelId second = 0;
    Panel first = traced("first", Panel::Placement::Centered);
    first.opened = [&] {
        trace.push_back("first opened");
        presenter->closePanel(second);
    };
    const PanelId one = presenter->showPanel(first);
    second = presenter->showPanel(traced("second", Panel::Placement::Centered));
    frame(*presenter);
    EXPECT_EQ(trace, (std::vector<std::string>{"first opened", "second opened", "second closed"}));
    presenter->closePanel(one);

    trace.clear();
    presenter->closePanel(presenter->showPanel(traced("unseen", Panel::Placement::Centered)));
    frame(*presenter);
    EXPECT_EQ(trace, std::vector<std::string>{"unseen closed"});
    EXPECT_EQ(takeGLErrors(), "");
}

// The more-games list on the real presenter, closed in its first frame: it posts
// its opened notification before its closed one, so the game runs after.
TEST_P(FirstFrameClose, TheMoreGamesListLeavesTheGameRunning) {
    const std::string home = ::testing::TempDir() + "first_frame_close_" + std::to_string(::getpid());
    std::filesystem::create_directories(home + "/required");
    TestShellClock shellClock;
    RunLoop loop(shellClock);
    NotificationCenter notifications;
    UserDefaults defaults("");
    Runtime runtime{shellClock, loop, notifications, defaults};
    BaseApplicationController controller(runtime);
    std::vector<std::string> posted;
    for (const char* name : {catalogue::kOpenedNotification, catalogue::kClosedNotification})
        notifications.addObserver(name, [&posted](const Notification& n) { posted.push_back(n.name); });
    catalogue::LibraryContext context;
    context.runLoop = &loop;
    context.notifications = &notifications;
    context.clock = &shellClock;
    context.presenter = presenter.get();
    context.controller = &controller;
    context.requiredBundle = home + "/required";
    context.cachesDirectory = home + "/caches";
    context.runningBundleId = "com.example.running";
    context.languages = {"en"};
    auto library = std::make_unique<catalogue::Library>(std::move(context));

    const struct {
        const char* what;
        std::function<void()> present;
        std::function<void()> input;
    } ways[] = {
        {"modal, escape", [&] { library->presentModally(1, false); },
         [this] { presenter->input().key(SDLK_ESCAPE, true); }},
        {"popover, a click outside",
         [&] {
             library->presentInPopover({100, 20, 40, 20}, kArrowUp, {200, 200}, false);
         },
         [this] {
             presenter->input().pointerMoved(2, kSide - 4);
             presenter->input().pointerButton(0, true);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        posted.clear();
        way.present();
        ASSERT_TRUE(presenter->isShowingAnything());
        way.input();
        frame(*presenter);
        presenter->input().reset();
        frame(*presenter);
        EXPECT_FALSE(presenter->isShowingAnything());
        EXPECT_EQ(posted, (std::vector<std::string>{catalogue::kOpenedNotification, catalogue::kClosedNotification}));
        EXPECT_FALSE(controller.isGamePaused()) << "the list went and left the game paused";
    }
    loop.shutdown();
    library.reset();
    std::filesystem::remove_all(home);
}

}  // namespace fw::ui
