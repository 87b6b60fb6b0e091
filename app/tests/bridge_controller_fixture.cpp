/*
 * Builds a real bridge controller whose collaborators are fakes, and a Lua state that can send it
 * events. The fakes write to the transcript owned by the test, so the order of its lines is the
 * order of calls across services. SetUp prepares what a Rig expects to find: the bundle directory,
 * the service registry and the analytics provider. makeRig then builds the fakes, registers them
 * with the application and creates the controller last. Some of this state is process-wide, so
 * teardown undoes it while the objects behind it still exist.
 */
#include "app/tests/bridge_controller_fixture.h"

#include "app/shared_third_party_registry.h"
#include "engine/files/whole_file.h"
#include "engine/foundation/device_info.h"
#include "framework/analytics_manager.h"
#include "framework/catalogue/library.h"
#include "platform/os/directories.h"

namespace bridge_test {

std::string show(const Lines& lines) {
    std::string out;
    for (const std::string& l : lines) out += "  " + l + "\n";
    return out;
}

const char kJungleImage[] = "\xFF\xD8\xFF\xE0 not really a picture \xFF\xD9";

// The call is recorded even while locked: the transcript shows what was asked for, `animating`
// what took effect.
void RecordingViewController::stopAnimating() {
    transcript.add("view stop");
    if (!locked) animating = false;
}

void RecordingViewController::startAnimating() {
    transcript.add("view start");
    if (!locked) animating = true;
}

// A second lock is refused and leaves `key` untouched. Each success issues a new key, starting at
// 1, so a key from an earlier lock no longer fits.
bool RecordingViewController::lockAnimationStateWithReturnLockKey(unsigned& key) {
    if (locked) {
        transcript.add("view lock -> NO");
        return false;
    }
    locked = true;
    key = ++lockKey;
    transcript.add("view lock -> YES key=" + std::to_string(key));
    return true;
}

// Only the latest key opens the lock. After lock (1), unlock(1), lock (2), another unlock(1)
// answers NO and the lock stays held. Unlocking does not change `animating`.
bool RecordingViewController::unlockAnimationStateWithLockKey(unsigned key) {
    const bool unlocked = locked && key == lockKey;
    if (unlocked) locked = false;
    transcript.add("view unlock " + std::to_string(key) + " -> " + (unlocked ? "YES" : "NO"));
    return unlocked;
}

Rig::Rig(Transcript& t, const RigOptions& options, engine::BridgeLog* log) : transcript(t) {
    engine::DeviceInfo& device = engine::DeviceInfo::instance();
    // The device info is shared by the whole process, so both values are written for every rig,
    // whatever the previous one left there.
    device.set("ios.ipad_ui_idiom", options.tablet);
    device.set("net.connected", options.connected);
    presenter.answer = options.answer;
    mail.canSend = options.mail;
    mail.answer = options.answer;
    fw::catalogue::Library::setShared(&library);
    // A service switched off is neither created nor registered, and its pointer stays null; a test
    // may use it only with the option on.
    if (options.ads) {
        ads = std::make_shared<fw::testing::FakeAdNetworkAddon>(transcript, &loop);
        ads->answer = options.answer;
        // With an immediate answer the interstitial script is this single failed step.
        if (options.answer.kind == Answer::Immediately) ads->interstitialSteps = {{fw::ads::kInterstitialFailed, 0}};
        application.registerAddon(ads);
    }
    if (options.gameCenter) {
        gameCenter = std::make_shared<fw::testing::FakeGameCenterAddon>(transcript, &loop);
        application.registerAddon(gameCenter);
    }
    if (options.social) {
        social = std::make_shared<fw::testing::FakeSocialAddon>(transcript, &loop);
        social->answer = options.answer;
        application.registerAddon(social);
    }
    if (options.tweets) {
        tweets = std::make_shared<fw::testing::FakeTweetAddon>(transcript, &loop);
        tweets->answer = options.answer;
        application.registerAddon(tweets);
    }
    if (options.store) {
        store = std::make_shared<fw::testing::FakePurchaseAddon>(transcript, &loop);
        store->answer = options.answer;
        // Prices are display text, not numbers: one has a decimal comma and its currency sign at
        // the end.
        store->products = {{"com.x.small", "$0.99"}, {"com.x.large", "4,99 €"}, {"com.x.buyout", "$2.99"}};
        application.registerAddon(store);
    }
    if (options.adBuyout) {
        adBuyout = std::make_shared<fw::testing::FakeAdBuyoutAddon>(transcript, &loop);
        adBuyout->answer = options.answer;
        application.registerAddon(adBuyout);
    }
    app::GameBridgeServices services;
    services.presenter = &presenter;
    services.urlOpener = &urlOpener;
    services.mailComposer = &mail;
    // The factories below capture plain pointers by value, so they stay usable after this
    // constructor returns, as long as the transcript and the rig's loop live.
    Transcript* record = &transcript;
    fw::RunLoop* timers = &loop;
    services.makeLegalPages = [record, timers] {
        return std::make_shared<fw::testing::FakeLegalPages>(*record, timers);
    };
    services.makeWebPage = [record, timers] { return std::make_shared<fw::testing::FakeWebPage>(*record, timers); };
    services.setSoundPaused = [record](bool paused) { record->add(paused ? "sound pause" : "sound resume"); };
    services.log = log;
    // Comes last because the add-ons must already be registered with the application; `services`
    // is moved from and not used again.
    controller = std::make_unique<app::GameBridgeController>(view, application, std::move(services));
}

Rig::~Rig() {
    // The controller goes while the shared library is still set; the shared pointer is then
    // cleared before the `library` member it points to is destroyed.
    controller.reset();
    fw::catalogue::Library::setShared(nullptr);
}

void Rig::advance(double seconds) {
    // The clock moves first, so timers falling due within this step run now and not at the next
    // call.
    clock.advance(seconds);
    loop.runDueTimers();
}

namespace {

// note(text): "lua <text>" into the transcript of the upvalue.
int note(lua_State* L) {
    auto* transcript = static_cast<Transcript*>(lua_touserdata(L, lua_upvalueindex(1)));
    // Raises a Lua error if the argument is neither a string nor a number. It runs before any C++
    // string is built, so the error skips no destructor.
    const char* text = luaL_checkstring(L, 1);
    transcript->add(std::string("lua ") + text);
    return 0;
}

}  // namespace

void BridgeControllerTest::SetUp() {
    BridgeLuaTest::SetUp();
    // Saved before the first assertion, since TearDown runs and restores it even when SetUp stops
    // early.
    m_oldBundle = platform::bundleDirectory();
    std::string settings, error;
    ASSERT_TRUE(engine::readWholeFile(ENGINE_APP_FIXTURE_DIR "/bridge/thirdparty.json", 1 << 20, settings, error))
        << error;
    bundle.write("thirdparty.json", settings);
    bundle.write("email_jungle.jpg", kJungleImage);
    bundle.write("email_classic.jpg", kJungleImage);
    // The registry is given only a file name, so the settings must be written and the directory
    // switched before it is initialized.
    platform::setBundleDirectory(bundle.path());
    engine::SharedThirdPartyRegistry::initializeWithManifestName("thirdparty.json", "iphone");
    fw::AnalyticsManager::setProvider(std::make_shared<fw::testing::RecordingAnalyticsProvider>(transcript));
    lua_pushlightuserdata(L, &transcript);
    // Takes the transcript pointer off the stack as the closure's one upvalue. Lua does not own
    // it, so the transcript must outlive the calls to `note`.
    lua_pushcclosure(L, note, 1);
    lua_setglobal(L, "note");
    run(R"(
        function dispatch(name, parameters)
            local context = GameEventContext(name)
            if parameters then context.parameters = parameters end
            GameBridge.instance():dispatchGameEvent(context)
        end
    )");
}

void BridgeControllerTest::TearDown() {
    // Rigs go first, as their fakes and controllers still refer to the transcript and the Lua
    // state is still open.
    rigs.clear();
    fw::AnalyticsManager::setProvider(nullptr);
    platform::setBundleDirectory(m_oldBundle);
    BridgeLuaTest::TearDown();
}

Rig& BridgeControllerTest::makeRig(const RigOptions& options, engine::BridgeLog* log) {
    // One controller at a time holds the bridge.
    rigs.clear();
    // Building the new rig before the old one is gone would let the old destructor clear the
    // library just installed. References from earlier makeRig calls are therefore dead, while the
    // transcript keeps their lines.
    rigs.push_back(std::make_unique<Rig>(transcript, options, log));
    return *rigs.back();
}

std::vector<std::string> BridgeControllerTest::since(size_t mark) const {
    const auto& lines = transcript.lines();
    // A mark past the end is clamped: with 5 lines, mark 3 gives the last two and mark 9 gives
    // none.
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())), lines.end()};
}

}  // namespace bridge_test
