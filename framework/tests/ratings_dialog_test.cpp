// The ratings question across relaunches: each "launch" reloads the user
// defaults from their file, makes a new dialog and asks once, answering through
// the scripted presenter; the transcript holds what the player and the analytics
// and the URL opener saw.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/device_info.h"
#include "framework/analytics_manager.h"
#include "framework/application_controller.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/screens/ratings_dialog.h"
#include "framework/testing/service_fakes.h"
#include "game/tests/game_test_support.h"
#include "platform/device/launch_options.h"

namespace fw {
namespace {

using testing::Transcript;
using Lines = std::vector<std::string>;

// Answers as told and counts how often it was asked.
class CountingDialog : public RatingsDialog {
public:
    using RatingsDialog::RatingsDialog;
    bool shouldShowDialog() override {
        ++asked;
        return answer;
    }
    void didShowDialog(bool accepted) override { told.push_back(accepted); }
    bool answer = true;
    int asked = 0;
    std::vector<bool> told;
};

class RatingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        analytics = std::make_shared<testing::RecordingAnalyticsProvider>(transcript);
        AnalyticsManager::setProvider(analytics);
    }
    void TearDown() override { AnalyticsManager::setProvider(nullptr); }

    // One launch's services over the defaults file `name` in the home.
    struct Launch {
        Launch(RatingsDialogTest& test, const std::string& reviewUrl, const std::string& name = "defaults.plist")
            : defaults(test.home.file(name)), presenter(test.transcript, nullptr), opener(test.transcript, nullptr) {
            presenter.answer = testing::Answer::never();
            services.defaults = &defaults;
            services.presenter = &presenter;
            services.urlOpener = &opener;
            services.reviewUrl = reviewUrl;
        }
        ~Launch() { defaults.synchronize(); }
        UserDefaults defaults;
        testing::ScriptedPresenter presenter;
        testing::FakeUrlOpener opener;
        RatingsServices services;
    };

    Transcript transcript;
    std::shared_ptr<testing::RecordingAnalyticsProvider> analytics;
    game_test::TempHome home;
};

// One launch of a case: what the subclass answers, the button pressed when the
// question shows, and what follows.
struct Step {
    bool subclassSays;
    int press;
    bool asked;  // shouldShowDialog was consulted
    bool shown;
    Lines transcript;
};

TEST_F(RatingsDialogTest, LimitsAndTheYesStopHoldAcrossLaunches) {
    const Lines shownNo = {"analytics RATINGS_DIALOG_SHOWN", "alert 'Having fun?' 'Please leave a rating!' [No|Yes!]",
                           "alert answered 0", "analytics RATINGS_DIALOG_NO"};
    const Lines shownYes = {"analytics RATINGS_DIALOG_SHOWN", "alert 'Having fun?' 'Please leave a rating!' [No|Yes!]",
                            "alert answered 1", "analytics RATINGS_DIALOG_YES",
                            "url open https://example.invalid/rate/42"};
    const struct {
        const char* what;
        int maxShowCount;
        std::vector<Step> launches;
    } cases[] = {
        {"at most 3 whatever the subclass answers; no counts",
         3,
         {{true, 0, true, true, shownNo},
          {false, 0, true, false, {}},
          {true, 0, true, true, shownNo},
          {true, 0, true, true, shownNo},
          {true, 0, false, false, {}},
          {true, 0, false, false, {}}}},
        {"after yes, no at once and the subclass is not asked",
         3,
         {{true, 1, true, true, shownYes}, {true, 0, false, false, {}}, {true, 0, false, false, {}}}},
        {"limit 0: no cap, but yes still stops",
         0,
         {{true, 0, true, true, shownNo},
          {true, 0, true, true, shownNo},
          {true, 0, true, true, shownNo},
          {true, 0, true, true, shownNo},
          {true, 1, true, true, shownYes},
          {true, 0, false, false, {}}}},
    };
    int file = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "defaults-" + std::to_string(++file) + ".plist";
        for (size_t n = 0; n < c.launches.size(); ++n) {
            SCOPED_TRACE("launch " + std::to_string(n + 1));
            const Step& step = c.launches[n];
            transcript = {};
            Launch launch(*this, "https://example.invalid/rate/%s", name);
            auto dialog = std::make_shared<CountingDialog>("42", launch.services);
            dialog->setMaxShowCount(c.maxShowCount);
            dialog->answer = step.subclassSays;
            EXPECT_EQ(dialog->showDialog(), step.shown);
            EXPECT_EQ(dialog->asked, step.asked ? 1 : 0);
            if (step.shown) {
                ASSERT_TRUE(launch.presenter.press(step.press));
                EXPECT_EQ(dialog->told, std::vector<bool>{step.press == 1});
            }
            EXPECT_EQ(transcript.lines(), step.transcript);
        }
    }
}

TEST_F(RatingsDialogTest, TheShownCountAndYesAreKeptInTheDefaults) {
    {
        Launch launch(*this, "https://example.invalid/rate/%s");
        auto dialog = std::make_shared<CountingDialog>("7", launch.services);
        dialog->customTitle = "Enjoying it?";
        dialog->customYesButton = "Sure";
        ASSERT_TRUE(dialog->showDialog());
        EXPECT_EQ(launch.presenter.alerts.back().title, "Enjoying it?");
        EXPECT_EQ(launch.presenter.alerts.back().otherButtonTitles, Lines{"Sure"});
        EXPECT_EQ(dialog->numTimesShown(), 1);
        // The owner lets go while the question shows: the answer still counts.
        std::weak_ptr<CountingDialog> weak = dialog;
        dialog.reset();
        EXPECT_FALSE(weak.expired()) << "the question keeps its dialog";
        ASSERT_TRUE(launch.presenter.press(1));
        EXPECT_TRUE(weak.expired()) << "the answered dialog lives on";
        EXPECT_TRUE(transcript.contains("url open https://example.invalid/rate/7"));
    }
    UserDefaults reloaded(home.file("defaults.plist"));
    EXPECT_EQ(reloaded.integerForKey(RatingsDialog::kShownCountKey), 1);
    EXPECT_TRUE(reloaded.boolForKey(RatingsDialog::kClickedYesKey));
}

// Without a page to rate on there is no question, and nothing is counted; an
// address the opener would refuse is logged and no question comes either.
TEST_F(RatingsDialogTest, NoQuestionWithoutAPageToRateOn) {
    for (const char* url : {"", "ftp://example.invalid/%s", "javascript:alert(1)"}) {
        SCOPED_TRACE(url);
        Launch launch(*this, url);
        auto dialog = std::make_shared<CountingDialog>("42", launch.services);
        EXPECT_FALSE(dialog->showDialog());
        EXPECT_EQ(dialog->asked, 0);
        EXPECT_EQ(dialog->numTimesShown(), 0);
        EXPECT_EQ(dialog->reviewAddress().empty(), std::string(url).empty());
    }
    EXPECT_TRUE(transcript.lines().empty());

    // A dialog not owned by a shared_ptr cannot wait for its answer: no question.
    Launch launch(*this, "https://example.invalid/rate/%s");
    CountingDialog plain("42", launch.services);
    EXPECT_FALSE(plain.showDialog());
    EXPECT_EQ(plain.numTimesShown(), 0);
}

// The store's own forms (a test build's --ratings-url=ios): the review page on a
// phone, the web page over https on a tablet.
TEST_F(RatingsDialogTest, TheStoreFormsCarryTheIdentifier) {
    Launch launch(*this, "");
    launch.services.storeForms = true;
    CountingDialog dialog("987", launch.services);
    auto& info = engine::DeviceInfo::instance();
    info.set("ios.ipad_ui_idiom", false);
    EXPECT_EQ(dialog.reviewAddress().rfind("itms-apps://", 0), 0u) << dialog.reviewAddress();
    EXPECT_NE(dialog.reviewAddress().find("viewContentsUserReviews?id=987&onlyLatestVersion=true&pageNumber=0&"
                                          "sortOrdering=1&type=Purple+Software"),
              std::string::npos);
    info.set("ios.ipad_ui_idiom", true);
    EXPECT_EQ(dialog.reviewAddress().rfind("https://", 0), 0u) << dialog.reviewAddress();
    EXPECT_NE(dialog.reviewAddress().find("/app/id987"), std::string::npos);
    info.set("ios.ipad_ui_idiom", false);
}

// Triggers 3 and 10 ask at those counts of launchCountIncludingBackgrounds, once
// per trigger in a process.
TEST_F(RatingsDialogTest, LaunchTriggersAskAtTheirCountOncePerProcess) {
    std::vector<int> shownAt;
    for (int n = 1; n <= 11; ++n) {
        Launch launch(*this, "https://example.invalid/rate/%s");
        TestShellClock clock{ApplicationController::kReferenceDate + 1000.0 * n};
        RunLoop loop{clock};
        NotificationCenter notifications;
        Runtime runtime{clock, loop, notifications, launch.defaults};
        ApplicationController application(runtime);
        ASSERT_TRUE(application.applicationDidFinishLaunching(platform::LaunchOptions{}));
        ASSERT_EQ(application.launchCountIncludingBackgrounds(), n);
        auto dialog =
            std::make_shared<AppLaunchBasedRatingsDialog>("42", launch.services, &application, std::vector<int>{10, 3});
        dialog->setMaxShowCount(0);
        for (int ask = 0; ask < 2; ++ask)
            if (dialog->showDialog()) {
                shownAt.push_back(n);
                ASSERT_TRUE(launch.presenter.press(0));
            }
    }
    EXPECT_EQ(shownAt, (std::vector<int>{3, 10}));
}

}  // namespace
}  // namespace fw
