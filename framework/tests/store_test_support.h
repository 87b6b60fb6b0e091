#pragma once
// Shared by the store's tests: a runtime on a test clock in a temporary home, a
// device whose connectivity and system a test sets, the scripted presenter and
// mail composer, an observer that writes what it hears into the transcript, a
// loop pump that runs timers and hand-overs until the store and the add-on rest,
// and a run killed at a chosen save point.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/file_io.h"
#include "framework/application_controller.h"
#include "framework/device_information_addon.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/store/store_addons.h"
#include "framework/testing/service_fakes.h"
#include "framework/ws/client.h"
#include "framework/ws/curl_transport.h"
#include "game/tests/game_test_support.h"
#include "tests/support/thornvex_service.h"

namespace store_test {

class TestDevice : public fw::DeviceInformationAddon {
public:
    TestDevice(std::string model = "iPhone5,1", std::string_view version = "7.0")
        : fw::DeviceInformationAddon(std::move(model), version) {}
    int deviceConnectivity() const override { return connectivity; }
    int connectivity = kWiFi;
};

// Installs a device as the shared one for its lifetime.
class DeviceScope {
public:
    explicit DeviceScope(fw::DeviceInformationAddon& device) { fw::DeviceInformationAddon::setShared(&device); }
    ~DeviceScope() { fw::DeviceInformationAddon::setShared(nullptr); }
};

inline fw::ws::ServiceConfig configFor(const thornvex_test::ThornvexService& service) {
    fw::ws::CurlTransport::Options options;
    options.caFile = service.certificates().caFile;
    return {service.baseUrl(), service.replyAddend(), std::make_shared<fw::ws::CurlTransport>(options), nullptr};
}

// Writes each outcome as "observer completed ID", "observer failed ID DOMAIN CODE",
// "observer restored [IDS]".
class RecordingObserver : public fw::store::PurchaseAddonObserver {
public:
    explicit RecordingObserver(fw::testing::Transcript& transcript) : transcript(transcript) {}
    void completedTransactionForProductWithId(fw::store::PurchaseAddon&, const std::string& id,
                                              const std::string&) override {
        transcript.add("observer completed " + id);
    }
    void failedToCompleteTransactionForProductWithId(fw::store::PurchaseAddon&, const std::string& id,
                                                     const fw::Error& error) override {
        transcript.add("observer failed " + id + " " + error.domain + " " + std::to_string(error.code));
        lastError = error;
    }
    void restoredPurchasedProducts(fw::store::PurchaseAddon&, const std::vector<std::string>& ids) override {
        std::string line = "observer restored [";
        for (size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + ids[i];
        transcript.add(line + "]");
    }
    fw::testing::Transcript& transcript;
    fw::Error lastError;
};

// The runtime every store test runs on.
struct StoreRuntime {
    StoreRuntime() : loop(clock), defaults(home.file("Library/Preferences/defaults.plist")) {}
    ~StoreRuntime() { loop.shutdown(); }

    // Runs due timers and hand-overs until nothing is due and `busy` says no work is
    // under way (the real time is bounded: a stuck test fails instead of hanging).
    void pump(const std::function<bool()>& busy = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            loop.runDueTimers();
            loop.performHandoffs();
            const std::optional<double> next = loop.nextDueTime();
            const bool due = next && *next <= clock.steady();
            if (due || loop.hasHandoffs()) continue;
            if (!busy || !busy()) return;
            loop.waitForHandoffs(0.02);
        }
        ADD_FAILURE() << "the loop did not come to rest";
    }
    // Moves the clock on by `seconds` in steps small enough for every timer to fire
    // in its turn, pumping after each.
    void advance(double seconds, const std::function<bool()>& busy = {}) {
        pump(busy);
        while (seconds > 0) {
            const double step = std::min(seconds, 0.05);
            clock.advance(step);
            seconds -= step;
            pump(busy);
        }
    }

    game_test::TempHome home;
    fw::TestShellClock clock;
    fw::RunLoop loop;
    fw::NotificationCenter notifications;
    fw::UserDefaults defaults;
    fw::Runtime runtime{clock, loop, notifications, defaults};
    fw::testing::Transcript transcript;
};

// Runs `run` in a forked child that stops at its `n`th save point and is killed
// there: what a kill at that moment leaves on disk. False when `run` ended before
// reaching it.
inline int& savePointsLeft() {
    static int left = 0;
    return left;
}

inline bool killAtSavePoint(int n, const std::function<void()>& run) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        savePointsLeft() = n;
        engine::storage::testing::setSaveHook([](engine::storage::testing::SavePoint) {
            if (--savePointsLeft() == 0) ::raise(SIGSTOP);
            return 0;
        });
        run();
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    if (!WIFSTOPPED(status)) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return false;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return true;
}

}  // namespace store_test
