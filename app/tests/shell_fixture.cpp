/*
 * Supplies the test doubles and fixture that run the application shell in process. The factory,
 * its recording add-ons and the traced controller write their calls as text lines into one Trace
 * owned by the fixture, so tests compare exact strings and their order. The fixture's constructor
 * sets the process-wide bundle directory, launch options, GL functions and engine clock. After
 * that, launch builds the controller and its lifecycle driver, and advance moves the clock and
 * runs the timers due. Settings and bundle changes must come before the launch that is to read
 * them.
 */
#include "app/tests/shell_fixture.h"

#include <filesystem>
#include <fstream>

#include "app/shared_third_party_registry.h"
#include "engine/foundation/clock.h"
#include "engine/opengl/gl_api.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"

namespace shell_test {
namespace {

// Conditions are joined with a plus sign in list order, as in "interval 1.000000+global
// 30.000000". A null pointer gives "none", while a list without conditions gives an empty text, so
// the two stay distinct in a trace.
std::string conditionsText(const fw::ads::AdShowConditions* c) {
    if (!c) return "none";
    std::string text;
    for (const auto& condition : c->conditions()) {
        if (!text.empty()) text += "+";
        switch (condition.kind) {
            case fw::ads::AdShowConditions::Kind::BackgroundTimeInterval: text += "background"; break;
            case fw::ads::AdShowConditions::Kind::TimeInterval:
                // std::to_string prints six decimals for a floating value, so 1 reads 1.000000
                // here, unlike the short form number() gives.
                text += "interval " + std::to_string(condition.value);
                break;
            case fw::ads::AdShowConditions::Kind::GlobalInterstitialTimeInterval:
                text += "global " + std::to_string(condition.value);
                break;
            case fw::ads::AdShowConditions::Kind::FrequencyCap: text += "cap " + std::to_string(condition.value); break;
        }
    }
    return text;
}

// Two values a and b give "[a,b]", and no values give "[]".
std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& v : values) text += (text.empty() ? "" : ",") + v;
    return "[" + text + "]";
}

// %g drops trailing zeros, so 152.0 becomes "152" and -1.0 becomes "-1". It keeps six significant
// digits, and its longest result fits the 32 bytes with room to spare.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

// The targeting parameters are left out of the trace, so a test cannot tell from it whether any
// were passed.
void RecordingAdAddon::registerIntersitialAd(const std::string& tag, const std::string& zone,
                                             const fw::ads::AdShowConditions* c, const fw::ads::TargetingParameters*) {
    trace.push_back("interstitial " + tag + " " + zone + " " + conditionsText(c));
}

void RecordingAdAddon::markBackgroundInterstitial(const std::string& tag, const fw::ads::AdShowConditions& c) {
    trace.push_back("background interstitial " + tag + " " + conditionsText(&c));
}

void RecordingAdAddon::registerBannerAd(const std::string& tag, const std::string& zone,
                                        const engine::Vector2<float>& anchor, const engine::Vector2<float>& size,
                                        double refresh, int location, const fw::ads::AdShowConditions* c,
                                        const fw::ads::TargetingParameters*) {
    trace.push_back("banner " + tag + " " + zone + " at " + number(anchor.x) + "," + number(anchor.y) + " size " +
                    number(size.x) + "x" + number(size.y) + " refresh " + number(refresh) + " location " +
                    std::to_string(location) + " " + conditionsText(c));
}

// Without the "at" and "size" parts of the other overload, the line shows which of the two was
// called.
void RecordingAdAddon::registerBannerAd(const std::string& tag, const std::string& zone, double refresh, int location,
                                        const fw::ads::AdShowConditions* c, const fw::ads::TargetingParameters*) {
    trace.push_back("banner " + tag + " " + zone + " refresh " + number(refresh) + " location " +
                    std::to_string(location) + " " + conditionsText(c));
}

void RecordingAdAddon::setCurrencyStringTypes(std::vector<std::string> types) {
    std::string line = "currency types";
    for (const std::string& type : types) line += " " + type;
    trace.push_back(line);
}

// No ad is shown and the callback is not run: it is kept for the test to call as the ad's answer.
// A second request replaces the first one's callback and timeout.
void RecordingAdAddon::showIntersitialForTag(const std::string& tag, fw::ads::InterstitialCallback callback,
                                             float timeout) {
    trace.push_back("show " + tag);
    interstitialCallback = std::move(callback);
    interstitialTimeout = timeout;
}

// Each parameter is written as k=v; inside the brackets. An empty set still gives "event name()",
// which differs from the "event name" of the overload without parameters.
void RecordingProvider::logEvent(const std::string& name, const fw::AnalyticsParameters& parameters) {
    std::string text = "event " + name + "(";
    for (const auto& [k, v] : parameters) text += k + "=" + v + ";";
    trace.push_back(text + ")");
}

std::shared_ptr<fw::AnalyticsProvider> RecordingFactory::makeAnalyticsProvider(const std::string& key) {
    trace.push_back("make analytics(" + key + ")");
    return std::make_shared<RecordingProvider>(trace);
}

std::shared_ptr<fw::CrashReportAddon> RecordingFactory::makeCrashReportAddon(const std::string& beta,
                                                                             const std::string& live) {
    trace.push_back("make crash_report(" + beta + "," + live + ")");
    return std::make_shared<fw::CrashReportAddon>(beta, live);
}

// The call is traced before the choice of add-on, so the line is the same whether the test's own
// maker or the default supplies it.
std::shared_ptr<fw::store::AdBuyoutAddon> RecordingFactory::makeAdBuyoutAddon(const std::string& product) {
    trace.push_back("make ad_buyout(" + product + ")");
    if (makeRealBuyoutAddon) return makeRealBuyoutAddon();
    return std::make_shared<fw::store::AdBuyoutAddon>();
}

std::shared_ptr<fw::ads::AdNetworkAddon> RecordingFactory::makeAdNetworkAddon(const std::string& publisher,
                                                                              fw::ScreenStack* stack,
                                                                              fw::Screen* banner) {
    // The pointers are reduced to whether they are set: a stack and a banner screen read
    // ",stack,game", and missing ones read ",null".
    trace.push_back("make ad_network(" + publisher + (stack ? ",stack" : ",null") + (banner ? ",game" : ",null") + ")");
    // This check comes before the test's own maker, so with ads off the result is null even when
    // makeRealAdAddon is set.
    if (!ads) return nullptr;
    if (makeRealAdAddon) return makeRealAdAddon();
    // The factory keeps a share, so a test can still read the delegate and callback after the
    // controller has gone.
    adAddon = std::make_shared<RecordingAdAddon>(trace);
    return adAddon;
}

std::shared_ptr<fw::store::PurchaseAddon> RecordingFactory::makePurchaseAddon(const std::vector<std::string>& products,
                                                                              fw::Screen* root) {
    trace.push_back("make purchase(" + joined(products) + (root ? ",game" : ",null") + ")");
    if (makeRealPurchaseAddon) return makeRealPurchaseAddon();
    return std::make_shared<fw::store::PurchaseAddon>();
}

std::shared_ptr<fw::GLViewForceRenderAddon> RecordingFactory::makeGLViewForceRenderAddon() {
    trace.push_back("make gl_view_force_render()");
    return std::make_shared<fw::GLViewForceRenderAddon>();
}

std::shared_ptr<fw::social::SocialAddon> RecordingFactory::makeSocialAddon(const std::string& appId) {
    trace.push_back("make social(" + appId + ")");
    return std::make_shared<fw::social::SocialAddon>();
}

std::shared_ptr<fw::social::TweetAddon> RecordingFactory::makeTweetAddon(fw::Screen* presenter, const std::string& key,
                                                                         const std::string& secret) {
    trace.push_back("make tweet(" + std::string(presenter ? "game," : "null,") + key + "," + secret + ")");
    return std::make_shared<fw::social::TweetAddon>();
}

// The flag is cleared and the player set before the post, so an observer already sees the finished
// sign-in and the new id. An empty name posts nothing and leaves the player as it was, but the
// waiting functions still run.
void RecordingAuthAddon::answer(fw::NotificationCenter& notifications, const std::string& who) {
    signingIn = false;
    if (!who.empty()) {
        player = who;
        notifications.post(fw::gc::AuthAddon::kLogInNotification, this);
    }
    // The functions run from a local list, so one that queues another through afterSignIn cannot
    // disturb the loop.
    std::vector<std::function<void()>> then = std::move(waiting);
    waiting.clear();
    for (std::function<void()>& f : then) f();
}

std::shared_ptr<fw::gc::AuthAddon> RecordingFactory::makeAuthAddon() {
    trace.push_back("make game_center_auth()");
    if (makeRealAuthAddon) return makeRealAuthAddon();
    authAddon = std::make_shared<RecordingAuthAddon>(trace);
    // Set before the add-on is handed over, so the first expectSignIn call already finds it.
    authAddon->holdsSignIn = holdSignIn;
    return authAddon;
}

std::shared_ptr<fw::gc::GameCenterAddon> RecordingFactory::makeGameCenterAddon(fw::Screen* presenter,
                                                                               const std::vector<std::string>& boards) {
    trace.push_back("make game_center(" + std::string(presenter ? "game," : "null,") + joined(boards) + ")");
    if (makeRealGameCenterAddon) return makeRealGameCenterAddon();
    return std::make_shared<fw::gc::GameCenterAddon>();
}

std::shared_ptr<fw::PushAddon> RecordingFactory::makePushAddon(const fw::PushKeys& keys, bool production) {
    trace.push_back("make push(" + keys.devKey + "," + keys.devSecret + "," + keys.prodKey + "," + keys.prodSecret +
                    (production ? ",production" : ",development") + ")");
    return std::make_shared<fw::PushAddon>();
}

// Each hook traces its name before calling the base, so whatever the base adds to the trace during
// that hook follows the name.
void TracedController::appStartupInitPre(const platform::LaunchOptions& o) {
    trace.push_back("Pre");
    GameApplicationController::appStartupInitPre(o);
}

void TracedController::createWindow() {
    trace.push_back("window");
    GameApplicationController::createWindow();
}

void TracedController::appStartupInitMid(const platform::LaunchOptions& o) {
    trace.push_back("Mid");
    GameApplicationController::appStartupInitMid(o);
}

void TracedController::makeWindowVisible() {
    trace.push_back("visible");
    GameApplicationController::makeWindowVisible();
}

void TracedController::registerApplicationAddons() {
    trace.push_back("register");
    GameApplicationController::registerApplicationAddons();
}

void TracedController::appStartupInitPost(const platform::LaunchOptions& o) {
    trace.push_back("Post");
    GameApplicationController::appStartupInitPost(o);
}

platform::GLView& ShellTest::view() {
    // Kept to the end of the process: closing the EGL display unloads the driver,
    // whose allocations would read as leaks.
    static platform::GLView* view = [] {
        auto* v = new platform::GLView;
        platform::LaunchOptions options;
        options.headless = true;
        // ADD_FAILURE is used because the fatal assertions return without a value, which this
        // lambda cannot do. The test fails but still receives a view.
        if (!v->open(options)) ADD_FAILURE() << v->error();
        return v;
    }();
    return *view;
}

ShellTest::ShellTest() {
    // These settings belong to the process, so setting them here also undoes what an earlier test
    // changed, such as a bundle copy or a script path.
    platform::setBundleDirectory(ENGINE_SAMPLE_BUNDLE_DIR);
    platform::LaunchOptions options;
    options.headless = true;
    options.fixedStep = 1.0 / 60;
    platform::setLaunchOptions(options);
    // Loaded once for all tests, after view() has opened the GL view. Being static, the table
    // outlives each fixture that passes its address on.
    static engine::gl::Functions functions = [] {
        engine::gl::Functions f;
        view();
        engine::gl::loadFunctions(f);
        return f;
    }();
    engine::gl::setFunctions(&functions);
    fw::driveEngineClock(&clock);
    defaults = std::make_unique<fw::UserDefaults>(fw::UserDefaults::standardPath());
    runtime = std::make_unique<fw::Runtime>(fw::Runtime{clock, loop, notifications, *defaults});
    fw::DeviceInformationAddon::setShared(&device);
}

// The driver is built on the controller, so it terminates and goes first. The shared device and
// the engine clock point at members of this fixture and must be detached before those members are
// destroyed.
ShellTest::~ShellTest() {
    if (lifecycle) lifecycle->terminate();
    lifecycle.reset();
    controller.reset();
    fw::DeviceInformationAddon::setShared(nullptr);
    fw::driveEngineClock(nullptr);
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor. Links are
    // removed without being followed, so the sample bundle stays whole.
    if (!bundleCopy.empty()) std::filesystem::remove_all(bundleCopy, ec);
}

void ShellTest::useBundleWith(const std::string& file, const std::string& content) {
    bundleCopy = home.file("bundle");
    std::filesystem::create_directories(bundleCopy);
    for (const auto& entry : std::filesystem::directory_iterator(ENGINE_SAMPLE_BUNDLE_DIR)) {
        const std::string name = entry.path().filename().string();
        // Writing through a link would overwrite the sample bundle's own file, so the replaced
        // name gets no link. Only top-level names are compared.
        if (name == file) continue;
        std::filesystem::create_symlink(entry.path(), bundleCopy + "/" + name);
    }
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the directory is switched.
    std::ofstream(bundleCopy + "/" + file, std::ios::binary) << content;
    platform::setBundleDirectory(bundleCopy);
}

void ShellTest::useSettings(const std::string& json) {
    useBundleWith("thirdparty.json", json);
    engine::SharedThirdPartyRegistry::initializeWithManifestName("thirdparty.json", "iphone");
}

// To launch again in one test, terminate and reset the old driver and then the old controller
// first, as launchOn does. No timers run here, so the start-up's continuation waits for advance.
TracedController& ShellTest::launch() {
    controller = std::make_unique<TracedController>(*runtime, factory, view(), trace);
    lifecycle = std::make_unique<app::LifecycleDriver>(*controller);
    controller->applicationDidFinishLaunching(platform::launchOptions());
    lifecycle->becomeActive();
    return *controller;
}

// The clock jumps the whole distance at once, and only then are the due timers run. No frame is
// drawn.
void ShellTest::advance(double seconds) {
    clock.advance(seconds);
    loop.runDueTimers();
}

TracedController& ShellTest::start() {
    launch();
    advance(1.0);
    return *controller;
}

}  // namespace shell_test
