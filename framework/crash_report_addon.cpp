#include "framework/crash_report_addon.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "engine/foundation/analytics.h"
#include "engine/storage/failed_saves.h"
#include "engine/storage/file_io.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
// Identifiers and signal names read back from a report are cut here.
constexpr size_t kMaxFieldBytes = 256;
// A report's header lines come first; the frames after them are not read.
constexpr size_t kMaxReportRead = 4096;
// Names tried for one pid ("crash-<pid>.txt", then "crash-<pid>-2.txt" ...): each is
// an earlier run's report not yet reported, so the bound is not reached by chance.
constexpr int kMaxReportsPerPid = 64;
// Entries at report names that are not reports stay where they are, so every start
// meets them again: the first few are named, the rest counted in one line.
constexpr int kMaxNamedOddEntries = 5;

// The reporter is process-wide: the signal handler can reach nothing else.
std::mutex s_mutex;
int s_users = 0;
std::string s_path;
struct sigaction s_previous[kSignalCount];
bool s_ownStack = false;
std::atomic<int> s_fd{-1};
std::atomic<int> s_entered{0};
char s_build[kMaxFieldBytes + 1];
std::atomic<size_t> s_buildLength{0};
alignas(16) char s_stack[64 * 1024];

// Only what is safe in a signal handler from here to onCrashSignal's end.
void writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void writeText(int fd, const char* text) {
    size_t length = 0;
    while (text[length]) ++length;
    writeAll(fd, text, length);
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "UNKNOWN";
    }
}

extern "C" void onCrashSignal(int signal) {
    const int fd = s_fd.load();
    // A second thread crashing meanwhile adds nothing to the report.
    if (fd >= 0 && s_entered.exchange(1) == 0) {
        writeText(fd, "signal: ");
        writeText(fd, signalName(signal));
        writeText(fd, "\nbuild: ");
        writeAll(fd, s_build, s_buildLength.load());
        writeText(fd, "\nbacktrace:\n");
        void* frames[64];
        const int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Blocked while this handler runs: delivered, with the default action, on return.
    raise(signal);
}

// Printable ASCII only, at most kMaxFieldBytes: the text goes into a line of the
// report and, read back, into analytics.
std::string field(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (out.size() == kMaxFieldBytes) break;
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return out;
}

void setBuild(const std::string& identifier) {
    const std::string text = field(identifier);
    s_buildLength.store(0);
    std::memcpy(s_build, text.data(), text.size());
    s_buildLength.store(text.size());
}

bool startReporter(const std::string& identifier) {
    std::lock_guard lock(s_mutex);
    setBuild(identifier);
    if (s_users++ > 0) return s_fd.load() >= 0;

    const std::string directory = CrashReportAddon::crashDirectory();
    // Made, opened and later removed by the walk that refuses links under the home.
    if (std::string why; engine::storage::makeStoreDirectories(directory, why) != engine::storage::kFileOk) {
        engine::storage::reportFailedSave(directory, "CrashReportAddon: cannot make '" + directory + "': " + why +
                                                         "; crashes of this run are not reported");
        return false;
    }
    // Never opened over an earlier report: a run started as the first process of a
    // fresh PID namespace has the pid of the run before it, which may have crashed.
    const std::string stem = directory + "/crash-" + std::to_string(::getpid());
    std::string path = stem + ".txt";
    std::string why;
    int fd = -1;
    for (int n = 1; n <= kMaxReportsPerPid; ++n) {
        if (n > 1) path = stem + "-" + std::to_string(n) + ".txt";
        fd = engine::storage::openInPlaceFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600, why);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        platform::systemLog(
            ("CrashReportAddon: cannot open the report: " + why + "; crashes of this run are not reported").c_str());
        return false;
    }
    ::fchmod(fd, 0600);
    // The first backtrace loads the unwinder, which is not safe inside the handler.
    void* frame[1];
    backtrace(frame, 1);
    // A stack overflow leaves no stack for the handler but this one. One set up
    // already (the sanitizers make theirs) stays.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t own{};
        own.ss_sp = s_stack;
        own.ss_size = sizeof s_stack;
        s_ownStack = sigaltstack(&own, nullptr) == 0;
    }
    struct sigaction action {};
    action.sa_handler = onCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &s_previous[i]);
    s_path = path;
    s_entered.store(0);
    s_fd.store(fd);
    return true;
}

void stopReporter() {
    std::lock_guard lock(s_mutex);
    if (s_users == 0 || --s_users > 0) return;
    const int fd = s_fd.exchange(-1);
    if (fd < 0) return;
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &s_previous[i], nullptr);
    if (s_ownStack) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        s_ownStack = false;
    }
    ::close(fd);
    engine::storage::removeStoreFile(s_path);
    s_path.clear();
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in a report's name "crash-<pid>.txt" or "crash-<pid>-<n>.txt"; 0
// for any other name.
pid_t reportPid(const std::string& name) {
    constexpr std::string_view prefix = "crash-", suffix = ".txt";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return 0;
    std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (const size_t dash = digits.find('-'); dash != std::string::npos) {
        if (!allDigits(digits.substr(dash + 1))) return 0;
        digits.resize(dash);
    }
    if (!allDigits(digits)) return 0;
    return static_cast<pid_t>(std::stol(digits));
}

bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

CrashReportAddon::CrashReportAddon(std::string betaId, std::string liveId)
    : m_betaId(std::move(betaId)), m_liveId(std::move(liveId)) {
    startReporter(identifierInUse());
}

CrashReportAddon::~CrashReportAddon() { stopReporter(); }

std::string CrashReportAddon::crashDirectory() { return platform::homeDirectory() + "/Library/Crashes"; }

std::string CrashReportAddon::reportPath() {
    std::lock_guard lock(s_mutex);
    return s_path;
}

int CrashReportAddon::reportPreviousCrashes() {
    struct Found {
        std::string path;
        pid_t pid;
        bool operator<(const Found& other) const { return path < other.path; }
    };
    std::vector<Found> reports;
    const std::string directory = crashDirectory();
    const std::string own = reportPath();
    // The folder reached by the walk that refuses links under the home; every report
    // is then read, renamed and removed relative to it.
    std::string why;
    const int folder = engine::storage::openStoreDirectory(directory, false, why);
    if (folder < 0) {
        if (errno != ENOENT) platform::systemLog(("CrashReportAddon: '" + directory + "' is not read: " + why).c_str());
        return 0;
    }
    const int listed = ::dup(folder);
    if (DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            const pid_t pid = reportPid(entry->d_name);
            // This run's own file; another of the same pid is an earlier run's.
            if (pid == 0 || directory + "/" + entry->d_name == own) continue;
            reports.push_back({entry->d_name, pid});
        }
        ::closedir(dir);
    } else if (listed >= 0) {
        ::close(listed);
    }
    std::sort(reports.begin(), reports.end());
    int reported = 0;
    size_t odd = 0;
    for (const Found& report : reports) {
        const char* name = report.path.c_str();
        // A report is read, renamed and removed where it lies: only the player's own
        // regular file of one link. Anything else at a report's name (a hard link to
        // a file elsewhere, a FIFO, a link, a device, a directory, another user's
        // file) is never opened and stays as it is.
        const int fd = engine::openInPlaceFileAt(folder, report.path, directory + "/" + report.path, O_RDONLY, 0, &why);
        if (fd < 0) {
            if (++odd <= kMaxNamedOddEntries)
                platform::systemLog(
                    ("CrashReportAddon: " + why + "; it is not read as a report and is left as it is").c_str());
            continue;
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size == 0) {
            ::close(fd);
            // An empty file is a run still going, or one that ended without a
            // clean exit and without a crash (killed).
            if (report.pid == ::getpid() || !processAlive(report.pid)) ::unlinkat(folder, name, 0);
            continue;
        }
        std::string text(kMaxReportRead, '\0');
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        text.resize(got);
        std::string signal = "UNKNOWN", build = identifierInUse();
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            if (line.starts_with("signal: ")) signal = line.substr(8);
            if (line.starts_with("build: ")) build = line.substr(7);
            at = end + 1;
        }
        analytics::Event event(kPreviousCrashEvent);
        event.add("BUILD", field(build).c_str());
        event.add("SIGNAL", field(signal).c_str());
        event.send();
        ++reported;
        // Never report it twice: a report that cannot be kept aside goes.
        if (::renameat(folder, name, folder, (report.path + ".reported").c_str()) != 0) ::unlinkat(folder, name, 0);
    }
    ::close(folder);
    if (odd > kMaxNamedOddEntries)
        platform::systemLog(("CrashReportAddon: " + std::to_string(odd - kMaxNamedOddEntries) + " more entries of '" +
                             directory + "' at report names are not the player's own reports and are left as they are")
                                .c_str());
    return reported;
}

}  // namespace fw
