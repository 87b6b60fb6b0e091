#pragma once
// The game bridge controller with every service faked: an application controller
// on a test clock with a private home, the scripted add-ons and screens of
// framework/testing, a recording view controller and sound switch, and a
// recording analytics provider, all writing one transcript. Scripts dispatch
// through the real bridge: `dispatch(name, parameters)` is a global of the test's
// Lua state, and `note(text)` adds "lua <text>" to the transcript.

#include <memory>
#include <string>
#include <vector>

#include "app/bridge/bridge_log.h"
#include "app/bridge/game_bridge_controller.h"
#include "app/tests/bridge_fixture.h"
#include "framework/application_controller.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/testing/service_fakes.h"
#include "game/tests/game_test_support.h"

namespace bridge_test {

using fw::testing::Answer;
using fw::testing::Transcript;
using Lines = std::vector<std::string>;

// The lines indented, one a line, for failure messages.
std::string show(const Lines& lines);

// The lock behaves as the game's screen's: while held, stop and start do nothing.
class RecordingViewController : public app::BridgeViewController {
public:
    explicit RecordingViewController(Transcript& transcript) : transcript(transcript) {}
    void stopAnimating() override;
    void startAnimating() override;
    bool lockAnimationStateWithReturnLockKey(unsigned& key) override;
    bool unlockAnimationStateWithLockKey(unsigned key) override;

    Transcript& transcript;
    bool animating = true;
    bool locked = false;
    unsigned lockKey = 0;
};

// Which services exist and what the device says.
struct RigOptions {
    bool ads = true;
    bool gameCenter = true;
    bool social = true;
    bool tweets = true;
    bool store = true;
    bool adBuyout = true;
    bool mail = true;
    bool tablet = false;
    bool connected = true;
    // Every fake answers at once unless a test says otherwise.
    Answer answer = Answer::now();
};

// One application with its fakes and one controller.
class Rig {
public:
    Rig(Transcript& transcript, const RigOptions& options = {}, engine::BridgeLog* log = nullptr);
    ~Rig();

    void advance(double seconds);

    Transcript& transcript;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::NotificationCenter notifications;
    // The home's standard defaults file.
    fw::UserDefaults defaults{fw::UserDefaults::standardPath()};
    fw::Runtime runtime{clock, loop, notifications, defaults};
    fw::BaseApplicationController application{runtime};
    RecordingViewController view{transcript};
    fw::testing::ScriptedPresenter presenter{transcript, &loop};
    fw::testing::FakeUrlOpener urlOpener{transcript, &loop};
    fw::testing::FakeMailComposer mail{transcript, &loop};
    fw::testing::FakeLibrary library{transcript, &loop};
    std::shared_ptr<fw::testing::FakeAdNetworkAddon> ads;
    std::shared_ptr<fw::testing::FakeGameCenterAddon> gameCenter;
    std::shared_ptr<fw::testing::FakeSocialAddon> social;
    std::shared_ptr<fw::testing::FakeTweetAddon> tweets;
    std::shared_ptr<fw::testing::FakePurchaseAddon> store;
    std::shared_ptr<fw::testing::FakeAdBuyoutAddon> adBuyout;
    std::unique_ptr<app::GameBridgeController> controller;
};

class BridgeControllerTest : public engine::testing::BridgeLuaTest {
protected:
    // The settings of "bridge_settings.json" (in the fixtures), read for the phone,
    // as the shared service settings; a bundle directory with the e-mail image of
    // the "jungle" theme; `dispatch` and `note` in the Lua state.
    void SetUp() override;
    // Every rig goes before the Lua state closes.
    void TearDown() override;

    Rig& makeRig(const RigOptions& options = {}, engine::BridgeLog* log = nullptr);
    // The transcript's lines since `mark` (an earlier size).
    std::vector<std::string> since(size_t mark) const;

    game_test::TempHome home;
    engine::lua::testing::TempDirectory bundle;
    Transcript transcript;
    std::vector<std::unique_ptr<Rig>> rigs;

private:
    std::string m_oldBundle;
};

// The bytes of the fixture bundle's "email_jungle.jpg".
extern const char kJungleImage[];

}  // namespace bridge_test
