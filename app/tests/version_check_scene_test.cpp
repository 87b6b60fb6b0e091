// The version check in the sample scene: kirvolt on its third launch against
// tools/thornvex-dev-service, both run as processes, as the README's "Running
// against the dev service" does.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/tests/kirvolt_process.h"
#include "framework/application_controller.h"
#include "framework/runtime/user_defaults.h"
#include "framework/ws/checks/version_checker.h"

namespace {

using namespace kirvolt_test;

// A home whose defaults count two launches: the next one is the third.
void writeSecondLaunchHome(const ScratchDir& dir) {
    fw::UserDefaults defaults(dir.path + "/home/Preferences/defaults.plist");
    ASSERT_TRUE(defaults.setInteger(fw::ApplicationController::kLaunchCountKey, 2));
}

constexpr const char* kRun = "--headless --fixed-step=0.0166666667 --frames=300";
constexpr const char* kAlertLine =
    "Presenter: alert 'New Version Available': A new version of Arcade Walls is available (99.0). Do you want to "
    "update now?";

TEST(VersionCheckScene, TheThirdLaunchAsksTheDevServiceOnceADayAndShowsTheAlert) {
    ScratchDir dir;
    writeSecondLaunchHome(dir);
    DevService service(dir.path + "/certs", dir.path + "/service.log", {"--version=99.0"});
    ASSERT_TRUE(service.running()) << fileText(dir.path + "/service.log");
    const std::string flags =
        std::string(kRun) + " --ws-base=" + service.baseUrl() + " --ws-ca=" + dir.path + "/certs/ca.pem";

    ProcessRun first = runHeadless(dir, flags);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(occurrences(service.requests(), "GET /query?q=version&id=com.example.arcadewalls -> 200"), 1u)
        << service.requests();
    EXPECT_NE(first.output.find(kAlertLine), std::string::npos) << first.output;
    fw::UserDefaults defaults(dir.path + "/home/Preferences/defaults.plist");
    EXPECT_EQ(defaults.stringForKey(fw::VersionChecker::kLastPromptedVersionKey), "99.0");

    // The same virtual day (the fixed-step calendar starts at the same time): nothing sent.
    ProcessRun second = runHeadless(dir, flags);
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(occurrences(service.requests(), "GET /query"), 1u) << service.requests();
    EXPECT_EQ(second.output.find("Presenter: alert 'New Version Available'"), std::string::npos);
}

TEST(VersionCheckScene, WithoutAServiceAddressNothingIsSent) {
    ScratchDir dir;
    writeSecondLaunchHome(dir);
    DevService service(dir.path + "/certs", dir.path + "/service.log", {"--version=99.0"});
    ASSERT_TRUE(service.running()) << fileText(dir.path + "/service.log");
    ProcessRun run = runHeadless(dir, std::string(kRun) + " --ws-ca=" + dir.path + "/certs/ca.pem");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(service.requests(), "");
    EXPECT_EQ(run.output.find("New Version Available"), std::string::npos);
    fw::UserDefaults defaults(dir.path + "/home/Preferences/defaults.plist");
    EXPECT_EQ(defaults.object(fw::VersionChecker::kLastCheckKey), nullptr);
}

}  // namespace
