// The legal pages and the in-app web page over the scripted presenter: what they
// show, their opened and closed notifications and the game pause they drive, their
// lifetime, the link rule, the address rule and bad legal documents.

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/application_controller.h"
#include "framework/catalogue/library.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/screens/legal_pages.h"
#include "framework/screens/web_page.h"
#include "framework/testing/service_fakes.h"
#include "game/tests/game_test_support.h"

namespace {

namespace fs = std::filesystem;
using fw::testing::Transcript;

// Writes the two pause hooks into the transcript without calling the base, so a test can count
// hook calls while isGamePaused, left to the base class, gives the state.
class PausingController : public fw::BaseApplicationController {
public:
    // In the initialiser the inner name is the parameter, which hides the member. Only a reference
    // is kept, so the transcript must outlive the controller.
    PausingController(fw::Runtime& runtime, Transcript& transcript)
        : BaseApplicationController(runtime), transcript(transcript) {}
    Transcript& transcript;

protected:
    void pauseGameForNotification(const std::string& name) override { transcript.add("game paused by " + name); }
    void resumeGameForNotification(const std::string& name) override { transcript.add("game resumed by " + name); }
};

// An ofstream does not create directories, so they are made first. The stream is a temporary that
// closes at the end of its statement, so the text is in the file before a page reads it.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The titles differ from the keys, which lets a test tell a found entry, headed "Alpha Library",
// from the fallback for an absent one, headed by the bare key "Alpha".
const char* kLegalJson = R"({
  "Zeta": {"title": "Zeta Library", "license": "Zeta licence text.", "home": "https://zeta.example/"},
  "Alpha": {"title": "Alpha Library", "license": "Alpha licence text.", "home": "https://alpha.example/"}
})";

// The fixture's members are built in declaration order before the constructor body runs and
// destroyed in reverse after the destructor body. Those that take others by reference therefore
// stand below them, as the runtime stands below the clock, loop, notifications and defaults.
struct Pages {
    Pages() {
        // These observers are added before any page exists. A test that compares the order of a
        // "post" line and a "game resumed" line depends on that.
        for (const char* name : {fw::LegalPages::kOpenedNotification, fw::LegalPages::kClosedNotification,
                                 fw::WebPage::kOpenedNotification, fw::WebPage::kClosedNotification})
            notifications.addObserver(name, [this](const fw::Notification& n) { transcript.add("post " + n.name); });
        writeFile(bundle / "legal.json", kLegalJson);
        writeFile(bundle / "more/notes.txt", "More notes.");
        // Lies beside the bundle, not in it. The path "../outside.txt" and the symbolic link both
        // lead here, and its text is a marker that must not turn up in the log.
        writeFile(root / "outside.txt", "secret");
        fs::create_symlink(root / "outside.txt", bundle / "link.txt");
        // The pointers aim at members of this same object, so a copy of the fixture would still
        // reach into the original one.
        screens.notifications = &notifications;
        screens.controller = &controller;
        screens.presenter = &presenter;
        screens.urlOpener = &opener;
    }
    // Runs before the members are destroyed, so root is still valid. The link inside the bundle is
    // removed as a link and is not followed.
    ~Pages() { fs::remove_all(root); }

    std::shared_ptr<fw::LegalPages> legal() { return std::make_shared<fw::LegalPages>(screens, bundle.string()); }
    // Puts a recorder in place of the page's clipboard writer and reports success, so the Copy
    // button can be tested without SDL video.
    std::shared_ptr<fw::WebPage> web() {
        return std::make_shared<fw::WebPage>(screens, [this](const std::string& text) {
            transcript.add("clipboard " + text);
            return true;
        });
    }
    // The reference leads into the presenter's own container, so tests read it before they close
    // the panel.
    const fw::ui::Panel& panel(fw::ui::PanelId id) { return presenter.panels.at(id); }

    // The process id keeps test processes that run side by side apart. Within one process each
    // fixture gets the same directory, so one must be gone before the next is built, as in the
    // loops that make one per row.
    fs::path root = fs::temp_directory_path() / ("covering_pages_" + std::to_string(::getpid()));
    // Built from root, so it has to be declared after it.
    fs::path bundle = root / fw::LegalPages::kBundleName;
    Transcript transcript;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    fw::UserDefaults defaults{""};
    fw::Runtime runtime{clock, loop, notifications, defaults};
    PausingController controller{runtime, transcript};
    fw::testing::ScriptedPresenter presenter{transcript, &loop};
    fw::testing::FakeUrlOpener opener{transcript, &loop};
    fw::CoveringScreens screens;
};

std::vector<std::string> titles(const std::vector<fw::LegalPage::Section>& sections) {
    std::vector<std::string> names;
    for (const auto& section : sections) names.push_back(section.title);
    return names;
}

TEST(LegalPages, SectionsFollowTheRequestedProductsInOrder) {
    Pages p;
    const std::string longName(300, 'n');
    struct Row {
        std::vector<std::string> products;
        std::vector<std::string> titles;
    };
    // No products give no sections. A product without an entry still gets a section under its own
    // name, and a name of 300 characters is cut to 128.
    const std::vector<Row> rows = {
        {{}, {}},
        {{"Zeta", "Alpha"}, {"Zeta Library", "Alpha Library"}},
        {{"Alpha", "Missing"}, {"Alpha Library", "Missing"}},
        {{longName}, {std::string(128, 'n')}},
    };
    for (const Row& row : rows) {
        auto page = fw::LegalPages::viewController(p.screens, p.bundle.string(), 0, row.products);
        EXPECT_EQ(titles(page->sections()), row.titles);
    }
    auto page = fw::LegalPages::viewController(p.screens, p.bundle.string(), 0, {"Zeta", "Missing"});
    const std::string text = page->text();
    // If the first text is absent, find gives npos, the largest value, and the comparison fails.
    EXPECT_LT(text.find("Zeta licence text."), text.find("No licence text for Missing"));
    EXPECT_NE(text.find("https://zeta.example/"), std::string::npos);
    EXPECT_TRUE(fw::LegalPages::viewController(p.screens, p.bundle.string(), 0, {})->text().empty());
}

TEST(LegalPages, ModalPageNotifiesOnceDrivesThePauseAndLivesUntilClosed) {
    Pages p;
    // A weak pointer watches the page's lifetime without prolonging it.
    std::weak_ptr<fw::LegalPages> weak;
    {
        auto pages = p.legal();
        weak = pages;
        pages->presentModally(fw::ui::kOrientationPortrait, {"Alpha"}, true);
    }
    // Its creator let go: the page holds itself.
    ASSERT_FALSE(weak.expired());
    // The pointer from lock is a temporary that goes at the end of the statement, so the test owns
    // nothing when it closes the panel below.
    const fw::ui::PanelId id = weak.lock()->page()->panelId();
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(p.panel(id).closeButton);
    EXPECT_EQ(p.panel(id).placement, fw::ui::Panel::Placement::FullWindow);
    EXPECT_TRUE(p.controller.isGamePaused());

    // The closed post, the resume and the page's release of itself must all happen inside this
    // call, since the checks follow without a turn of the run loop.
    p.presenter.closePanel(id);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(p.controller.isGamePaused());
    // The names are spelled out instead of taken from the constants, so a changed constant fails
    // here.
    EXPECT_EQ(p.transcript.count("post __quorvane_legal_opened"), 1u);
    EXPECT_EQ(p.transcript.count("post __quorvane_legal_closed"), 1u);
    EXPECT_EQ(p.transcript.count("game paused by __quorvane_legal_opened"), 1u);
    EXPECT_EQ(p.transcript.count("game resumed by __quorvane_legal_closed"), 1u);

    // Gone, it no longer pauses the game.
    p.notifications.post(fw::LegalPages::kOpenedNotification);
    EXPECT_FALSE(p.controller.isGamePaused());
}

TEST(LegalPages, ClosingTwoWaysAtOnceClosesOnce) {
    Pages p;
    auto pages = p.legal();
    pages->presentInPopover({10, 20, 30, 40}, fw::ui::kArrowUp, {300, 400}, {"Alpha"}, true);
    // A copy of the pointer keeps the page alive through all the closing calls below, whatever its
    // owner lets go of.
    const std::shared_ptr<fw::LegalPage> page = pages->page();
    const fw::ui::Panel& panel = p.panel(page->panelId());
    EXPECT_FALSE(panel.closeButton);
    EXPECT_EQ(panel.placement, fw::ui::Panel::Placement::Anchored);
    EXPECT_EQ(panel.size, (fw::ui::Size{300, 400}));
    EXPECT_EQ(panel.anchor, (fw::ui::Rect{10, 20, 30, 40}));

    // The close button's close while the popover's dismissal is also under way.
    page->close();
    // The first close has already ended the presentation. The popover's dismissal and the
    // presenter's close must then find nothing left to do, which leaves one closed post and one
    // resume.
    pages->popoverControllerDidDismissPopover();
    p.presenter.closePanel(page->panelId());
    EXPECT_EQ(p.transcript.count("post __quorvane_legal_closed"), 1u);
    EXPECT_EQ(p.transcript.count("game resumed by __quorvane_legal_closed"), 1u);
    EXPECT_FALSE(pages->isPresented());
}

TEST(LegalPages, OwnerlessPopoverPostsOpenedButNeverClosed) {
    Pages p;
    // This call hands back a bare page with no LegalPages object behind it. Showing it posts the
    // opened notification, but its end posts no closed one, so a caller cannot wait for that to
    // resume the game.
    auto page = fw::LegalPages::popoverController(p.screens, p.bundle.string(), {"Alpha"});
    EXPECT_TRUE(page->hidesCloseButton);
    EXPECT_TRUE(page->popoverContentSize.isZero());
    const fw::ui::Rect anchor{1, 2, 3, 4};
    const fw::ui::PanelId id = page->show(&anchor);
    p.presenter.closePanel(id);
    EXPECT_EQ(p.transcript.count("post __quorvane_legal_opened"), 1u);
    EXPECT_EQ(p.transcript.count("post __quorvane_legal_closed"), 0u);
}

TEST(LegalPages, LinksLoadInsideTheBundleAndLeaveOnlyForTheWeb) {
    Pages p;
    game_test::SystemLogCapture log;
    using Link = fw::LegalPage::Link;
    const std::string bundle = p.bundle.string();
    struct Row {
        std::string url;
        Link expected;
    };
    // The "/../outside.txt" and "/link.txt" rows begin with the bundle's path yet end outside it,
    // so comparing the start of the text is not enough: the resolved target decides. A directory
    // and an absent file are ignored too, and only the https row goes to the browser.
    const std::vector<Row> rows = {
        {"file://" + bundle + "/more/notes.txt", Link::LoadedInPlace},
        {bundle + "/more/notes.txt", Link::LoadedInPlace},
        {"file://" + bundle + "/../outside.txt", Link::Ignored},
        {"file://" + bundle + "/link.txt", Link::Ignored},
        {"file://" + bundle + "/more", Link::Ignored},
        {"file://" + bundle + "/absent.txt", Link::Ignored},
        {"https://alpha.example/", Link::Opened},
        {"javascript:alert(1)", Link::Ignored},
        {"data:text/html,<b>x</b>", Link::Ignored},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        // Each row gets its own page, because a link loaded in place replaces the text that the
        // ignored rows expect to find unchanged.
        auto pages = p.legal();
        pages->presentModally(0, {"Alpha"}, false);
        auto page = pages->page();
        const fw::ui::PanelId before = page->panelId();
        // Drops the lines written while presenting, so the counts below cover the followed link
        // alone.
        p.transcript.clear();
        EXPECT_EQ(page->followLink(row.url), row.expected);
        // Comparing two truth values checks both directions: an opened link reaches the opener,
        // and an ignored or in-place one does not.
        EXPECT_EQ(p.transcript.contains("url open " + row.url), row.expected == Link::Opened);
        // After loading in place the panel id is asked for again instead of reusing the earlier
        // one. Only the other outcomes must leave the id as it was.
        if (row.expected == Link::LoadedInPlace) {
            EXPECT_EQ(p.panel(page->panelId()).text, "More notes.");
            // Loading in place neither closes nor reopens the page.
            EXPECT_EQ(p.transcript.startingWith("post ").size(), 0u);
        } else {
            EXPECT_EQ(page->panelId(), before);
            EXPECT_NE(p.panel(before).text.find("Alpha licence text."), std::string::npos);
        }
        page->close();
    }
    // The capture spans the whole loop, so this is the total over the rows: four file addresses
    // and two schemes, one line each.
    EXPECT_EQ(log.count("LegalPages: ignoring the link"), 6u) << log.joined();
    EXPECT_FALSE(log.contains("secret"));
}

TEST(LegalPages, OrientationModesAndBarScales) {
    // Interface orientations 1 to 4: portrait, upside down, landscape left and right.
    const std::vector<std::pair<int, std::vector<bool>>> rows = {
        {0, {true, true, false, false}},
        {1, {false, false, true, true}},
        {2, {true, true, true, true}},
    };
    Pages p;
    for (const auto& [mode, expected] : rows) {
        auto page = fw::LegalPages::viewController(p.screens, p.bundle.string(), mode, {});
        // Orientations count from 1 and the vector from 0, so landscape left, 3, reads index 2:
        // false in mode 0, true in modes 1 and 2.
        for (int orientation = 1; orientation <= 4; ++orientation)
            EXPECT_EQ(page->shouldAutorotateToInterfaceOrientation(orientation), expected[orientation - 1])
                << "mode " << mode << " orientation " << orientation;
    }
    // The scales depend on how the bar came to its orientation. A page loaded in landscape has a
    // logo scale of 0.65 and a close scale of 0.7, while one turned into landscape has 0.6 for
    // both.
    EXPECT_EQ(fw::BarScales::loadedIn(fw::kInterfaceLandscapeLeft).logo, 0.65f);
    EXPECT_EQ(fw::BarScales::loadedIn(fw::kInterfaceLandscapeRight).close, 0.7f);
    EXPECT_EQ(fw::BarScales::loadedIn(fw::kInterfacePortrait).logo, 0.9f);
    fw::BarScales scales = fw::BarScales::loadedIn(fw::kInterfacePortrait);
    scales.turn(fw::kInterfacePortrait, fw::kInterfaceLandscapeLeft);
    EXPECT_EQ(scales.logo, 0.6f);
    EXPECT_EQ(scales.close, 0.6f);
    // A turn from one landscape side to the other leaves the scale at 0.6.
    scales.turn(fw::kInterfaceLandscapeLeft, fw::kInterfaceLandscapeRight);
    EXPECT_EQ(scales.logo, 0.6f);
    // Turning back upright gives 1.0, not the 0.9 that a page loaded in portrait starts with.
    scales.turn(fw::kInterfaceLandscapeRight, fw::kInterfacePortraitUpsideDown);
    EXPECT_EQ(scales.logo, 1.0f);
    EXPECT_EQ(scales.close, 1.0f);
}

TEST(LegalPages, BadDocumentsGiveAnEmptyPageAndOneLogLine) {
    struct Row {
        const char* name;
        std::optional<std::string> content;
        const char* logged;
    };
    // An empty optional means that no file is written. The 100000 open brackets must be turned
    // down by the reader as bad JSON and not exhaust the stack.
    const std::vector<Row> rows = {
        {"missing", std::nullopt, "cannot be read"},
        {"not JSON", "{\"Alpha\": ", "is not JSON"},
        {"nested past the reader's depth", "{\"Alpha\": " + std::string(100000, '['), "is not JSON"},
        {"an array", "[1, 2]", "is not an object of products"},
        {"an entry without text", R"({"Alpha": {"title": "A"}})", "has no licence text"},
        {"a text of another type", R"({"Alpha": {"license": 5}})", "has no licence text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pages p;
        // The fixture has already written a good document, which has to go before the row's
        // content, if there is one, takes its place.
        fs::remove(p.bundle / "legal.json");
        if (row.content) writeFile(p.bundle / "legal.json", *row.content);
        // Starts after the fixture is built, so the counts cover just what presenting the page
        // logs.
        game_test::SystemLogCapture log;
        auto pages = p.legal();
        pages->presentModally(0, {"Alpha"}, false);
        const auto& page = pages->page();
        // The heading falls back to the requested name even where the entry has a title: the row
        // with the title "A" still shows "Alpha".
        EXPECT_EQ(page->text(), "Alpha\n\nNo licence text for Alpha");
        EXPECT_EQ(log.count(row.logged), 1u) << log.joined();
        // With the count above this means that the one expected reason is the only line the page
        // logs, with no second complaint from a later step.
        EXPECT_EQ(log.count("LegalPages:"), 1u) << log.joined();
        page->close();
    }
}

TEST(InAppWebPage, ModalPageOpensInTheBrowserAndResumesTheGameAfterClose) {
    Pages p;
    std::weak_ptr<fw::WebPage> weak;
    {
        auto page = p.web();
        weak = page;
        page->presentModally(fw::ui::kOrientationPortrait, "https://example.com/privacy", true);
    }
    ASSERT_FALSE(weak.expired());
    const fw::ui::PanelId id = weak.lock()->panelId();
    // The address has gone to the opener by the time presentModally returns, without a turn of the
    // run loop.
    EXPECT_TRUE(p.transcript.contains("url open https://example.com/privacy"));
    EXPECT_EQ(p.panel(id).text, "https://example.com/privacy\n\nThe page was opened in your web browser.");
    EXPECT_TRUE(p.panel(id).closeButton);
    // The Copy button is offered only when the browser did not take the address.
    EXPECT_TRUE(p.panel(id).buttons.empty());
    EXPECT_TRUE(p.controller.isGamePaused());
    p.presenter.closePanel(id);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(p.controller.isGamePaused());
    const std::vector<std::string> posts = p.transcript.startingWith("post ");
    EXPECT_EQ(posts, (std::vector<std::string>{"post __quorvane_webview_opened", "post __quorvane_webview_closed"}));
    const auto& lines = p.transcript.lines();
    // Compares positions in the transcript: the closed notification is recorded before the game
    // resumes. If the post were absent, find would give the end and the check would fail.
    EXPECT_LT(std::find(lines.begin(), lines.end(), "post __quorvane_webview_closed"),
              std::find(lines.begin(), lines.end(), "game resumed by __quorvane_webview_closed"));
}

TEST(InAppWebPage, PopoverHasNoCloseButtonAndAClickOutsideClosesIt) {
    Pages p;
    auto page = p.web();
    // The empty size is passed on as zero, so the panel carries no size of its own choosing.
    page->presentInPopover({5, 5, 10, 10}, fw::ui::kArrowAny, {}, "https://example.com/", true);
    const fw::ui::PanelId id = page->panelId();
    EXPECT_FALSE(p.panel(id).closeButton);
    EXPECT_EQ(p.panel(id).placement, fw::ui::Panel::Placement::Anchored);
    EXPECT_TRUE(p.panel(id).size.isZero());
    p.presenter.closePanel(id);
    // The panel is already closed, so this second report of the same end must add neither a closed
    // post nor a resume.
    page->viewClosed();
    EXPECT_EQ(p.transcript.count("post __quorvane_webview_closed"), 1u);
    EXPECT_EQ(p.transcript.count("game resumed by __quorvane_webview_closed"), 1u);
}

TEST(InAppWebPage, RefusedAddressesOpenNothingAndShowTheAddress) {
    const std::string longAddress = "https://example.com/" + std::string(3 * 1024, 'a');
    struct Row {
        std::string url;
        bool openerCan;
        std::string shown;
    };
    // The shown address loses its control characters: from a newline, an escape and "[2J" only
    // "[2J" stays. The long one has 20 + 3072 = 3092 characters and is shown as its first 200 and
    // three dots. The last row is a good address that the opener cannot open.
    const std::vector<Row> rows = {
        {"javascript:alert(1)", true, "javascript:alert(1)"},
        {"file:///etc/passwd", true, "file:///etc/passwd"},
        {"https://exa mple.com/", true, "https://exa mple.com/"},
        {"https://example.com/\n\x1b[2J", true, "https://example.com/[2J"},
        {longAddress, true, longAddress.substr(0, 200) + "..."},
        {"https://example.com/privacy", false, "https://example.com/privacy"},
    };
    for (const Row& row : rows) {
        // Shortened so that the long address does not flood a failure message.
        SCOPED_TRACE(row.url.substr(0, 40));
        Pages p;
        p.opener.canOpen = row.openerCan;
        auto page = p.web();
        page->presentModally(0, row.url, true);
        // True only for the last row. With a working opener the address itself is refused and the
        // opener is never called, while a good address is handed over and the opener then fails.
        EXPECT_EQ(p.transcript.contains("url open " + row.url), !row.openerCan);
        const fw::ui::Panel& panel = p.panel(page->panelId());
        EXPECT_EQ(panel.text, row.shown + "\n\nNo web browser is available.");
        // An assertion that stops the test, because button 0 is pressed next.
        ASSERT_EQ(panel.buttons, (std::vector<std::string>{"Copy"}));
        p.presenter.pressPanelButton(page->panelId(), 0);
        EXPECT_EQ(p.transcript.startingWith("clipboard ").size(), 1u);
        page->viewClosed();
    }
}

TEST(InAppWebPage, CopyPutsTheAddressOnTheClipboard) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // SDL picks its video driver from the environment during this call, so the variable has to be
    // set first. The offscreen driver needs no display.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        // The inner scope ends the page and the fixture before the video subsystem is shut down.
        Pages p;
        p.opener.canOpen = false;
        // Made without a clipboard function, so Copy goes through the page's default one, which
        // the text read back from SDL confirms.
        auto page = std::make_shared<fw::WebPage>(p.screens);
        page->presentModally(0, "https://example.com/privacy", true);
        p.presenter.pressPanelButton(page->panelId(), 0);
        // SDL allocates the returned text, and the caller has to free it with SDL_free.
        char* text = SDL_GetClipboardText();
        EXPECT_STREQ(text, "https://example.com/privacy");
        SDL_free(text);
        page->viewClosed();
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Two pages of one kind alive at once: the first one's end leaves the second's
// registration, so the second still pauses the game, and its close resumes it.
TEST(PauseBalance, TwoPagesOfOneKindEachEndWithTheGameRunning) {
    struct Kind {
        const char* name;
        // Makes a page and fills in the function that will present it later. The shared_ptr<void>
        // lets both kinds go through one loop and still destroys the page as its real type.
        std::function<std::shared_ptr<void>(Pages&, std::function<fw::ui::PanelId()>&)> make;
    };
    const std::vector<Kind> kinds = {
        {"legal",
         [](Pages& p, std::function<fw::ui::PanelId()>& present) -> std::shared_ptr<void> {
             auto pages = p.legal();
             // Holds the page weakly. A strong capture would keep it alive after the test lets go,
             // and closing the panel would no longer end it.
             present = [weak = std::weak_ptr<fw::LegalPages>(pages)] {
                 weak.lock()->presentModally(fw::ui::kOrientationPortrait, {"Alpha"}, false);
                 return weak.lock()->page()->panelId();
             };
             return pages;
         }},
        {"web",
         [](Pages& p, std::function<fw::ui::PanelId()>& present) -> std::shared_ptr<void> {
             auto page = p.web();
             present = [weak = std::weak_ptr<fw::WebPage>(page)] {
                 weak.lock()->presentModally(fw::ui::kOrientationPortrait, "https://example.com/privacy", false);
                 return weak.lock()->panelId();
             };
             return page;
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Pages p;
        std::function<fw::ui::PanelId()> presentFirst, presentSecond;
        // Both pages exist before either is shown, so anything a page registers while being made
        // is there twice when the first one ends.
        std::shared_ptr<void> first = kind.make(p, presentFirst);
        std::shared_ptr<void> second = kind.make(p, presentSecond);

        const fw::ui::PanelId one = presentFirst();
        EXPECT_TRUE(p.controller.isGamePaused());
        // A presented page holds itself, so it survives this reset and ends only when its panel is
        // closed.
        first.reset();
        p.presenter.closePanel(one);
        EXPECT_FALSE(p.controller.isGamePaused());

        const fw::ui::PanelId two = presentSecond();
        EXPECT_TRUE(p.controller.isGamePaused()) << "the first page's end unregistered the second's pause";
        second.reset();
        p.presenter.closePanel(two);
        EXPECT_FALSE(p.controller.isGamePaused());
    }
}

// The covering screens' names share one observer owner in the controller: a legal
// page that goes takes only its own names off, and the more-games list, whose names
// stay registered for the catalogue's life, still pauses the game.
TEST(PauseNames, TheMoreGamesListStillPausesTheGameAfterALegalPageHasGone) {
    Pages p;
    // The test plays the catalogue's part: it registers the two names itself and later posts them
    // by hand, with no list on screen.
    p.controller.registerNotificationForGamePause(fw::catalogue::kOpenedNotification);
    p.controller.registerNotificationForGameResume(fw::catalogue::kClosedNotification);
    {
        auto pages = p.legal();
        pages->presentModally(fw::ui::kOrientationPortrait, {"Alpha"}, true);
        const fw::ui::PanelId id = pages->page()->panelId();
        // Leaves the page held only by itself, so closing the panel destroys it and takes its
        // names off the controller.
        pages.reset();
        p.presenter.closePanel(id);
    }
    EXPECT_EQ(p.transcript.count("game resumed by __quorvane_legal_closed"), 1u);
    p.notifications.post(fw::catalogue::kOpenedNotification);
    EXPECT_TRUE(p.controller.isGamePaused()) << "the legal page's end took the list's pause with it";
    p.notifications.post(fw::catalogue::kClosedNotification);
    EXPECT_FALSE(p.controller.isGamePaused());
    EXPECT_EQ(p.transcript.count("game paused by QuorvaneLibraryOpenedNotification"), 1u);
    EXPECT_EQ(p.transcript.count("game resumed by QuorvaneLibraryClosedNotification"), 1u);
    // No page owns these two names, so the test that registered them also removes them.
    p.controller.unregisterNotificationForGamePause(fw::catalogue::kOpenedNotification);
    p.controller.unregisterNotificationForGameResume(fw::catalogue::kClosedNotification);
}

}  // namespace
