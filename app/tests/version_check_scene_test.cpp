// The version check in the sample scene: kirvolt on its third launch against
// tools/thornvex-dev-service, both run as processes, as the README's "Running
// against the dev service" does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/tests/kirvolt_process.h"
#include "framework/application_controller.h"
#include "framework/user_defaults.h"
#include "framework/version_checker.h"

extern char** environ;

namespace {

using namespace kirvolt_test;

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The dev service on a free port, its output in `log`; stopped with SIGTERM.
class DevService {
public:
    DevService(const std::string& directory, const std::string& log) : m_log(log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string program = THORNVEX_DEV_SERVICE_EXE, port = "--port=0", dir = "--dir=" + directory,
                    version = "--version=99.0";
        char* argv[] = {program.data(), port.data(), dir.data(), version.data(), nullptr};
        if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        // Its first line names the port; a bound on the wait, not a timing.
        const std::string mark = "listening on https://127.0.0.1:";
        for (int i = 0; i < 3000 && m_pid && m_port.empty(); ++i) {
            const std::string text = fileText(log);
            const size_t at = text.find(mark);
            if (at != std::string::npos && text.find(',', at) != std::string::npos)
                m_port = text.substr(at + mark.size(), text.find(',', at) - at - mark.size());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~DevService() {
        if (!m_pid) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    bool running() const { return !m_port.empty(); }
    std::string baseUrl() const { return "https://127.0.0.1:" + m_port; }
    // The request lines so far.
    std::string requests() const {
        std::string lines;
        std::istringstream in(fileText(m_log));
        for (std::string line; std::getline(in, line);)
            if (line.find(" -> ") != std::string::npos) lines += line + "\n";
        return lines;
    }

private:
    std::string m_log;
    pid_t m_pid = 0;
    std::string m_port;
};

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
    DevService service(dir.path + "/certs", dir.path + "/service.log");
    ASSERT_TRUE(service.running()) << fileText(dir.path + "/service.log");
    const std::string flags = std::string(kRun) + " --ws-base=" + service.baseUrl() + " --ws-ca=" + dir.path +
                              "/certs/ca.pem";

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
    DevService service(dir.path + "/certs", dir.path + "/service.log");
    ASSERT_TRUE(service.running()) << fileText(dir.path + "/service.log");
    ProcessRun run = runHeadless(dir, std::string(kRun) + " --ws-ca=" + dir.path + "/certs/ca.pem");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(service.requests(), "");
    EXPECT_EQ(run.output.find("New Version Available"), std::string::npos);
    fw::UserDefaults defaults(dir.path + "/home/Preferences/defaults.plist");
    EXPECT_EQ(defaults.object(fw::VersionChecker::kLastCheckKey), nullptr);
}

}  // namespace
