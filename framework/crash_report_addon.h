#pragma once
// Crash reporting. Made by the start-up with the crash reporter's two identifiers,
// the add-on configures the process's crash reporter and starts it; the reporter
// answers that the live identifier is not the one in use, so the beta identifier
// is.
//
// Stand-in for the crash-reporting service on Linux: reports stay on the machine.
// Starting opens this run's report file, Library/Crashes/crash-<pid>.txt under the
// home directory (mode 0600; "crash-<pid>-<n>.txt" when an earlier run of the same
// pid left its report there, which is never opened over), and installs a handler for SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT on an alternate stack. The handler does only what is safe in
// a signal handler: it writes "signal: <name>", "build: <identifier in use>" and
// the stack's frames (backtrace_symbols_fd) to the open file, restores the
// default action and raises the signal again, so the process still dies by it. A
// clean exit (the last add-on destroyed) restores the handlers found at start and
// removes the empty file. The launch call of the next run finds the reports left
// by runs that crashed, logs "CRASH_PREVIOUS_SESSION" with "BUILD" and "SIGNAL"
// through the engine's analytics (set up by then) and renames each report
// "<name>.reported". A user sees nothing; a tester finds the reports.

#include <string>

#include "framework/application_controller_addon.h"

namespace fw {

class CrashReportAddon : public ApplicationControllerAddon {
public:
    static constexpr const char* kPreviousCrashEvent = "CRASH_PREVIOUS_SESSION";

    // An add-on without its identifiers is not one.
    CrashReportAddon() = delete;
    // Either identifier may be empty; the reporter starts with what it is given.
    CrashReportAddon(std::string betaId, std::string liveId);
    ~CrashReportAddon() override;
    CrashReportAddon(const CrashReportAddon&) = delete;
    CrashReportAddon& operator=(const CrashReportAddon&) = delete;

    // The reporter's question: NO, the beta identifier is the one in use.
    bool crashReporterShouldUseLiveIdentifier() const { return false; }
    const std::string& identifierInUse() const { return crashReporterShouldUseLiveIdentifier() ? m_liveId : m_betaId; }
    const std::string& betaId() const { return m_betaId; }
    const std::string& liveId() const { return m_liveId; }

    // Home directory + "/Library/Crashes".
    static std::string crashDirectory();
    // This run's report file; empty when crash reporting could not start (logged).
    static std::string reportPath();

    // Reports the earlier runs' crashes (see above); answers how many.
    int reportPreviousCrashes();

    bool implementsDidFinishLaunching() const override { return true; }
    void applicationDidFinishLaunching() override { reportPreviousCrashes(); }

private:
    std::string m_betaId;
    std::string m_liveId;
};

}  // namespace fw
