// The installed-app check as the shell runs it: a games answer of any length
// costs at most 64 apps and one probe per scheme, the probes run on the check's
// worker within a total time bound while the main thread goes on, and only the
// finished list reaches the main thread; the shell makes the checker with the ad
// add-on, the ads' controller sends its sets, and with a web service the daily
// check asks it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/kirvolt_process.h"
#include "app/tests/shell_fixture.h"
#include "engine/plist/plist.h"
#include "framework/ads/ad_network_support_addon.h"
#include "framework/ads/scripted_ad_client.h"
#include "framework/runtime/operation_queue.h"
#include "framework/ws/checks/installed_app_checker.h"
#include "framework/ws/client.h"
#include "framework/xdg/url_opener.h"
#include "game/tests/game_test_support.h"

namespace {

using fw::InstalledAppChecker;
using Set = std::set<std::string>;
using Value = engine::plist::Value;

// Answers every exchange with one body, as the service would.
class AnswerTransport : public fw::ws::HttpTransport {
public:
    explicit AnswerTransport(std::string body) : m_body(std::move(body)) {}
    fw::Result<fw::ws::HttpResponse> exchange(const fw::ws::HttpRequest& request) override {
        std::lock_guard lock(m_mutex);
        m_urls.push_back(request.url);
        return fw::ws::HttpResponse{200, m_body};
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(m_mutex);
        return m_urls;
    }

private:
    const std::string m_body;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_urls;
};

// 20,000 entries with ids a0, a1, ...: entries 2k and 2k+1 share the scheme sk,
// the second spelling it in capitals; the last entry gives a5 a new code.
std::string bigGamesAnswer() {
    std::string body = "{\"apps\":[";
    for (int i = 0; i < 20000; ++i) {
        const std::string scheme = std::string(i % 2 ? "S" : "s") + std::to_string(i / 2);
        body += "{\"id\":\"a" + std::to_string(i) + "\",\"urlscheme\":\"" + scheme + "\",\"code\":\"c" +
                std::to_string(i) + "\"},";
    }
    body += "{\"id\":\"a5\",\"urlscheme\":\"s2\",\"code\":\"late\"}]}";
    return body;
}

// A probe that blocks each question until the test releases it, recording the
// question and the thread it came on; "s3" is installed. Its clock moves by
// `secondsPerProbe` with each question.
class GatedProbe {
public:
    explicit GatedProbe(double secondsPerProbe = 0) : m_secondsPerProbe(secondsPerProbe) {}

    bool operator()(const std::string& url) {
        std::unique_lock lock(m_mutex);
        m_asked.push_back(url);
        m_threads.insert(std::this_thread::get_id());
        m_now += m_secondsPerProbe;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        return url == "s3://noop" || url == "S3://noop";
    }
    double now() {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits (60 s at most: only a hang takes that long) until `count` questions came.
    bool waitForQuestions(size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_asked.size() >= count; });
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    std::set<std::thread::id> threads() {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    const double m_secondsPerProbe;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    double m_now = 0;
    std::vector<std::string> m_asked;
    std::set<std::thread::id> m_threads;
};

struct CheckRig {
    explicit CheckRig(std::shared_ptr<GatedProbe> gate, double probeSeconds = InstalledAppChecker::kProbeSeconds)
        : probe(std::move(gate)), transport(std::make_shared<AnswerTransport>(bigGamesAnswer())) {
        InstalledAppChecker::Options options;
        options.probe = [probe = probe](const std::string& url) { return (*probe)(url); };
        options.probeClock = [probe = probe] { return probe->now(); };
        options.probeSeconds = probeSeconds;
        checker = InstalledAppChecker::make({loop, defaults, clock, queue, opener,
                                             fw::ws::ServiceConfig{"https://service.test", 0, transport, nullptr}},
                                            std::move(options));
    }
    ~CheckRig() {
        probe->open();
        loop.shutdown();
    }
    // Runs the main thread's hand-overs until the queue is idle (60 s at most).
    bool settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            loop.performHandoffs();
            if (queue.operationCount() == 0 && !loop.hasHandoffs()) return true;
            loop.waitForHandoffs(0.05);
        }
        return false;
    }

    game_test::TempHome home;
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
    fw::UserDefaults defaults{home.file("defaults.plist")};
    // Asked by nothing: the probe stands in for it.
    fw::UrlOpener opener;
    std::shared_ptr<GatedProbe> probe;
    std::shared_ptr<AnswerTransport> transport;
    std::shared_ptr<InstalledAppChecker> checker;
    // Goes first, waiting for its operation.
    fw::OperationQueue queue{1};
};

TEST(InstalledAppsInShell, ALongAnswerIsProbedOffTheMainThreadOncePerSchemeAndHandedOverWhole) {
    CheckRig rig(std::make_shared<GatedProbe>());
    ASSERT_TRUE(rig.checker->update());
    // The worker is held inside the first probe; the main thread keeps turning.
    ASSERT_TRUE(rig.probe->waitForQuestions(1));
    for (int frame = 0; frame < 120; ++frame) {
        rig.clock.advance(1.0 / 60);
        rig.loop.runDueTimers();
        rig.loop.performHandoffs();
    }
    EXPECT_EQ(rig.probe->asked().size(), 1u);
    EXPECT_TRUE(rig.checker->apps().empty());
    EXPECT_EQ(rig.defaults.object(InstalledAppChecker::kLastUpdateKey), nullptr);

    rig.probe->open();
    // The list waits for the main thread: probed, but not taken until it turns.
    ASSERT_TRUE(rig.probe->waitForQuestions(32));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!rig.loop.hasHandoffs() && std::chrono::steady_clock::now() < deadline) rig.loop.waitForHandoffs(0.05);
    ASSERT_TRUE(rig.loop.hasHandoffs());
    EXPECT_TRUE(rig.checker->apps().empty());
    ASSERT_TRUE(rig.settle());

    EXPECT_EQ(rig.transport->urls(), std::vector<std::string>{"https://service.test/query?q=games&type=ios"});
    // The first 64 ids of the answer, the later entry for a5 replacing its code.
    const InstalledAppChecker::Apps& apps = rig.checker->apps();
    ASSERT_EQ(apps.size(), InstalledAppChecker::kMaxApps);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(apps.count("a" + std::to_string(i)), 1u) << i;
    EXPECT_EQ(apps.at("a5").code, "late");
    // 32 schemes, each asked once, whatever the spelling; never on the main thread.
    const std::vector<std::string> asked = rig.probe->asked();
    EXPECT_EQ(asked.size(), 32u);
    EXPECT_EQ(Set(asked.begin(), asked.end()).size(), 32u);
    EXPECT_EQ(rig.probe->threads().count(std::this_thread::get_id()), 0u);
    // s3 is a6's and a7's scheme; a5 moved to s2.
    EXPECT_EQ(rig.checker->installedAppBundleIds(), (Set{"a6", "a7"}));
    EXPECT_EQ(rig.checker->installedAppCodes(), (Set{"c6", "c7"}));
    EXPECT_NE(rig.defaults.object(InstalledAppChecker::kLastUpdateKey), nullptr);
    EXPECT_NE(rig.defaults.object(InstalledAppChecker::kAppsKey), nullptr);
}

TEST(InstalledAppsInShell, TheProbesStopAtTheTimeBoundAndTheRestCountAsNotInstalled) {
    // Each probe takes 1 s of the probe's clock; the bound lets 4 begin (at 0, 1, 2 and 3 s).
    CheckRig rig(std::make_shared<GatedProbe>(1.0), 3.5);
    rig.probe->open();
    game_test::SystemLogCapture log;
    ASSERT_TRUE(rig.checker->update());
    ASSERT_TRUE(rig.settle());
    // In the order of the ids: a0 (s0), a1 (S0, answered), a10 (s5), a11, a12 (s6), a13, a14 (s7).
    EXPECT_EQ(rig.probe->asked(), (std::vector<std::string>{"s0://noop", "s5://noop", "s6://noop", "s7://noop"}));
    EXPECT_EQ(rig.checker->apps().size(), 64u);
    EXPECT_TRUE(rig.checker->installedAppCodes().empty()) << "s3 was not reached in time";
    EXPECT_TRUE(log.contains("InstalledAppChecker: 28 schemes were not probed within 3.5 s")) << log.joined();
}

TEST(InstalledAppsInShell, AQuitDuringTheProbesHandsNothingOver) {
    CheckRig rig(std::make_shared<GatedProbe>());
    ASSERT_TRUE(rig.checker->update());
    ASSERT_TRUE(rig.probe->waitForQuestions(1));
    rig.queue.cancelAll();
    rig.probe->open();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.probe->asked().size(), 1u);
    EXPECT_TRUE(rig.checker->apps().empty());
    EXPECT_EQ(rig.defaults.object(InstalledAppChecker::kLastUpdateKey), nullptr);
}

// The shell with ads on: the checker it makes holds the stored list, the ads'
// controller has it, and the ad add-on's targeting carries its codes. Without a
// web service no check is asked; the controller takes the checker back as it goes.
class InstalledAppsInShellLaunch : public shell_test::ShellTest {
protected:
    InstalledAppsInShellLaunch() {
        factory.makeRealAdAddon = [this] {
            addon = std::make_shared<fw::ads::AdNetworkSupportAddon>(
                "PUB", fw::ads::AdNetworkSupportAddon::Context{
                           clock, loop, notifications, controller.get(), client, layer, "id", "1.0", {320, 480}});
            return addon;
        };
        useSettings(R"({ "advertisement": [ { "name": "ad_mediation", "iphone": "PUB", "values": [
            { "name": "news", "iphone": "NEWS" } ] } ] })");
    }
    std::shared_ptr<fw::ads::ScriptedAdClient> client = std::make_shared<fw::ads::ScriptedAdClient>();
    std::shared_ptr<fw::ads::AdLayer> layer = std::make_shared<fw::ads::AdLayer>(fw::ui::Size{320, 480});
    std::shared_ptr<fw::ads::AdNetworkSupportAddon> addon;
};

TEST_F(InstalledAppsInShellLaunch, TheShellMakesTheCheckerAndTheAdsSendItsSets) {
    auto app = [](const char* code, const char* scheme, bool installed) {
        Value::Dictionary entry;
        entry["code"] = Value::string(code);
        entry["urlscheme"] = Value::string(scheme);
        entry["installed"] = Value::boolean(installed);
        return Value::dictionary(std::move(entry));
    };
    Value::Dictionary stored;
    stored["com.example.x"] = app("X", "gamex", true);
    stored["com.example.y"] = app("Y", "gamey", false);
    defaults->setObject(InstalledAppChecker::kAppsKey, Value::dictionary(std::move(stored)));

    start();
    const InstalledAppChecker* checker = fw::ads::AdNetworkController::shared().installedAppChecker();
    ASSERT_NE(checker, nullptr);
    EXPECT_EQ(checker->allAppCodes(), (Set{"X", "Y"}));
    EXPECT_EQ(checker->installedAppCodes(), (Set{"X"}));
    ASSERT_TRUE(addon);
    const fw::ads::TargetingParameters values = addon->createStandardTargetingParameters();
    EXPECT_EQ(values.at("X"), "1");
    EXPECT_EQ(values.at("Y"), "0");
    // The news banner was registered with them.
    ASSERT_FALSE(client->banners.empty());
    EXPECT_NE(client->banners[0]->targeting.find("X=1"), std::string::npos) << client->banners[0]->targeting;
    EXPECT_EQ(defaults->object(InstalledAppChecker::kLastUpdateKey), nullptr) << "no service, no check";
    EXPECT_EQ(controller->operationQueue().operationCount(), 0u);

    lifecycle->terminate();
    lifecycle.reset();
    addon.reset();
    controller.reset();
    EXPECT_EQ(fw::ads::AdNetworkController::shared().installedAppChecker(), nullptr);
}

// kirvolt with ads on and the web service: the daily games question is asked at
// launch, and answered.
TEST(InstalledAppsInShellScene, TheLaunchAsksTheServiceForTheGames) {
    kirvolt_test::ScratchDir dir;
    kirvolt_test::DevService service(dir.path + "/certs", dir.path + "/service.log");
    ASSERT_TRUE(service.running()) << kirvolt_test::fileText(dir.path + "/service.log");
    const kirvolt_test::ProcessRun run = kirvolt_test::runHeadless(
        dir, "--headless --fixed-step=0.0166666667 --frames=60 --ads=null --ws-base=" + service.baseUrl() +
                 " --ws-ca=" + dir.path + "/certs/ca.pem");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(kirvolt_test::occurrences(service.requests(), "GET /query?q=games&type=ios -> 200"), 1u)
        << service.requests();
    const std::string defaults = kirvolt_test::fileText(dir.path + "/home/Preferences/defaults.plist");
    EXPECT_NE(defaults.find(InstalledAppChecker::kLastUpdateKey), std::string::npos) << "the answer was taken";
}

}  // namespace
