// Reporting: the analytics front and its providers, the local provider's file,
// and crash reports left by a run that died.

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/foundation/analytics.h"
#include "engine/foundation/testing/machine_needs.h"
#include "framework/analytics_manager.h"
#include "framework/crash_report_addon.h"
#include "framework/local_analytics_provider.h"
#include "framework/runtime/shell_clock.h"
#include "game/tests/game_test_support.h"

using engine::testing::Need;

// Stops the build, not a run, if a constructor callable without arguments is ever added.
static_assert(!std::is_default_constructible_v<fw::CrashReportAddon>,
              "a crash-report add-on is made with its identifiers only");

namespace {

namespace fs = std::filesystem;

// Tallies calls by kind: both logEvent overloads share one counter and both logError overloads
// another, so a test checks that a call arrived, not which overload carried it.
class CountingProvider : public fw::AnalyticsProvider {
public:
    // The flag belongs to the test and must outlive the provider, because the destructor writes
    // through this pointer. Null means nobody is watching, as when Summing builds on this class.
    explicit CountingProvider(std::atomic<bool>* destroyed = nullptr) : destroyed(destroyed) {}
    ~CountingProvider() override {
        if (destroyed) *destroyed = true;
    }
    void startSession() override { ++sessions; }
    void logEvent(const std::string&) override { ++events; }
    void logEvent(const std::string&, const fw::AnalyticsParameters&) override { ++events; }
    void logError(const std::string&, const std::string&, const std::exception&) override { ++errors; }
    void logError(const std::string&, const std::string&, const fw::Error&) override { ++errors; }
    // Atomic because the swapping test calls logEvent on one provider from eight threads at once;
    // plain ints would lose increments.
    std::atomic<int> sessions{0}, events{0}, errors{0};
    std::atomic<bool>* destroyed;
};

// Each provider's end is seen through a flag outside it, so the check never touches a released
// object.
TEST(ReportingFront, OnlyTheCurrentProviderHearsAndAReplacedOneIsReleased) {
    // Nothing to forward to: nothing happens.
    fw::AnalyticsManager::setProvider(nullptr);
    // With no provider set, each of these calls has to return without using the null pointer.
    fw::AnalyticsManager::startSession();
    fw::AnalyticsManager::logEvent("NOBODY");
    fw::AnalyticsManager::logError("E", "m", std::runtime_error("x"));
    EXPECT_EQ(fw::AnalyticsManager::provider(), nullptr);

    std::atomic<bool> aDestroyed{false}, bDestroyed{false};
    auto a = std::make_shared<CountingProvider>(&aDestroyed);
    std::weak_ptr<CountingProvider> watchA = a;
    // Moving hands over the test's own reference. A copy left in `a` would keep the provider alive
    // past the swap, and both release checks below would fail.
    fw::AnalyticsManager::setProvider(std::move(a));
    fw::AnalyticsManager::logEvent("TO_A");
    auto b = std::make_shared<CountingProvider>(&bDestroyed);
    // A raw pointer holds no share of ownership, so it doesn't delay the release. It is good only
    // until the provider is unset, which is why the counters are read before that.
    CountingProvider* rawB = b.get();
    fw::AnalyticsManager::setProvider(std::move(b));
    // Checked straight after the swap: the old provider must be destroyed within setProvider, not
    // at some later time.
    EXPECT_TRUE(aDestroyed);
    EXPECT_TRUE(watchA.expired());
    fw::AnalyticsManager::startSession();
    fw::AnalyticsManager::logEvent("TO_B");
    fw::AnalyticsManager::logEvent("TO_B", {{"k", "v"}});
    fw::AnalyticsManager::logError("E", "m", std::runtime_error("x"));
    fw::AnalyticsManager::logError("E", "m", fw::Error{"d", 1, "m"});
    // One startSession gives 1; the logEvent calls without and with parameters give 2; the
    // std::exception and fw::Error forms of logError give 2. TO_A went to the earlier provider and
    // is not in these counts.
    EXPECT_EQ(rawB->sessions, 1);
    EXPECT_EQ(rawB->events, 2);
    EXPECT_EQ(rawB->errors, 2);
    // Besides proving the release, this must happen before the test returns: the manager would
    // otherwise hold a provider whose flag pointer leads to a dead local.
    fw::AnalyticsManager::setProvider(nullptr);
    EXPECT_TRUE(bDestroyed);
}

// Eight threads log while the main thread swaps providers: every call reaches
// exactly one provider, none after it was released (the sanitizers watch).
TEST(ReportingFront, ThreadsLogWhileTheMainThreadSwapsProviders) {
    constexpr int kThreads = 8, kCallsPerThread = 2000, kSwaps = 1000;
    std::atomic<int> total{0};
    // Adds its own event count to the shared total as it dies. The base's counters still exist
    // while this destructor body runs, so `events` can be read there. A call counted after that
    // addition would be missing from the total.
    struct Summing : CountingProvider {
        explicit Summing(std::atomic<int>& total) : total(total) {}
        ~Summing() override { total += events; }
        std::atomic<int>& total;
    };
    fw::AnalyticsManager::setProvider(std::make_shared<Summing>(total));
    // Holds the threads back until all eight exist, so that their calls overlap the swaps instead
    // of finishing one thread after another.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kCallsPerThread; ++i) fw::AnalyticsManager::logEvent("E", {{"i", "1"}});
        });
    go = true;
    for (int i = 0; i < kSwaps; ++i) fw::AnalyticsManager::setProvider(std::make_shared<Summing>(total));
    // Joining comes before the provider is unset: a call made with no provider reaches nobody and
    // would leave the total short.
    for (std::thread& t : threads) t.join();
    // The last provider adds its count only when destroyed, so the total is complete only after
    // this line: 8 threads of 2000 calls make 16000.
    fw::AnalyticsManager::setProvider(nullptr);
    EXPECT_EQ(total, kThreads * kCallsPerThread);
}

// Parses each line as a JSON document of its own. A bad line fails the test but is still added, so
// the size of the result remains the number of lines. A file that can't be opened gives an empty
// result.
std::vector<Json::Value> readLines(const std::string& path) {
    std::vector<Json::Value> lines;
    std::ifstream in(path);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line)) {
        Json::Value value;
        std::string errors;
        // The parser gets a stream of this line alone, so a record broken over two lines fails to
        // parse rather than being joined up.
        std::istringstream stream(line);
        EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << line << ": " << errors;
        lines.push_back(value);
    }
    return lines;
}

TEST(ReportingFront, TheLocalProviderWritesOnePrivateLinePerCall) {
    // Made before the provider, whose directory is expected inside this temporary home.
    game_test::TempHome home;
    fw::TestShellClock clock(1700000000.0);
    const std::string key = "analytics-key-that-must-not-leak";
    auto provider = std::make_unique<fw::LocalAnalyticsProvider>(key, clock);
    EXPECT_EQ(provider->directory(), home.file("Library/Analytics"));
    provider->logEvent("BEFORE_SESSION");
    provider->startSession();
    // The session starts at 1700000000.0, so the events after this step must carry 1700000002.5.
    clock.advance(2.5);
    // The values try quoting, a control byte, length, and a cut inside a character: the last is
    // 1023 single bytes plus one two-byte character, 1025 bytes against a limit of 1024.
    fw::AnalyticsParameters hostile{{"a_quote", "say \"hi\"\n\tand \\ leave"},
                                    {"b_control", std::string("a\x01z", 3)},
                                    {"c_long", std::string(1500, 'x')},
                                    {"d_utf8", std::string(1023, 'u') + "\xc3\xa9"}};
    // Brings the set to 74 parameters. The zero padding makes name order follow number order;
    // without it \"p10\" would sort before \"p2\" and the cut-off checked below would fall
    // elsewhere.
    for (int i = 0; i < 70; ++i) hostile["p" + std::string(i < 10 ? "0" : "") + std::to_string(i)] = "v";
    provider->logEvent("HOSTILE", hostile);
    provider->logError("Uncaught Exception", "boom", std::runtime_error("boom"));
    provider->logError("REQUEST_FAILED", "no answer", fw::Error{"NSURLErrorDomain", -1013, "auth needed"});

    // The word `struct` is needed because a function named stat exists too.
    struct stat info {};
    ASSERT_EQ(stat(provider->eventsPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = game_test::readWhole(provider->eventsPath());
    // Searches the raw text rather than parsed fields, so the key is caught wherever in the file
    // it might appear.
    EXPECT_EQ(text.find(key), std::string::npos);
    const std::vector<Json::Value> lines = readLines(provider->eventsPath());
    // One line for each of the five calls so far. This is an ASSERT because the checks below index
    // into the result.
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0]["event"].asString(), "BEFORE_SESSION");
    // Session 0 marks an event logged before startSession was first called.
    EXPECT_EQ(lines[0]["session"].asInt(), 0);
    EXPECT_TRUE(lines[1]["session_start"].asBool());
    EXPECT_EQ(lines[1]["session"].asInt(), 1);
    EXPECT_DOUBLE_EQ(lines[1]["time"].asDouble(), 1700000000.0);
    const Json::Value& event = lines[2];
    EXPECT_DOUBLE_EQ(event["time"].asDouble(), 1700000002.5);
    EXPECT_EQ(event["event"].asString(), "HOSTILE");
    const Json::Value& params = event["parameters"];
    EXPECT_EQ(params.size(), fw::LocalAnalyticsProvider::kMaxParameters);
    EXPECT_EQ(params["a_quote"].asString(), "say \"hi\"\n\tand \\ leave");
    EXPECT_EQ(params["b_control"].asString(), std::string("a\x01z", 3));
    EXPECT_EQ(params["c_long"].asString(), std::string(1024, 'x'));
    // Cut before the character that would cross the limit, never inside it.
    EXPECT_EQ(params["d_utf8"].asString(), std::string(1023, 'u'));
    // The first 64 names in order: the four above, then "p00".."p59".
    EXPECT_TRUE(params.isMember("p59"));
    // 64 places less the 4 hostile names leave 60, which are p00 to p59; p60 is the first one
    // dropped.
    EXPECT_FALSE(params.isMember("p60"));
    EXPECT_EQ(lines[3]["error"].asString(), "Uncaught Exception");
    EXPECT_EQ(lines[3]["exception"]["what"].asString(), "boom");
    EXPECT_EQ(lines[4]["cause"]["domain"].asString(), "NSURLErrorDomain");
    EXPECT_EQ(lines[4]["cause"]["code"].asInt(), -1013);

    // The next run's session is the second.
    provider = std::make_unique<fw::LocalAnalyticsProvider>(key, clock);
    provider->startSession();
    // A new object arrives at 2, so the session count outlives the provider that began session 1.
    EXPECT_EQ(provider->session(), 2);
}

// Logs until the rotated file appears, then compares the lines of both files with the number of
// calls made.
TEST(ReportingFront, TheLocalFileRotatesPastOneMebibyte) {
    game_test::TempHome home;
    fw::TestShellClock clock;
    fw::LocalAnalyticsProvider provider("key", clock);
    const fw::AnalyticsParameters big{{"payload", std::string(1000, 'p')}};
    int calls = 0;
    while (!fs::exists(provider.rotatedPath())) {
        provider.logEvent("BIG", big);
        // Keeps a provider that never rotates from looping for ever. The payload alone is 1000
        // bytes, so 1049 calls already pass 1048576 bytes, well short of 2000.
        ASSERT_LT(++calls, 2000) << "never rotated";
    }
    provider.logEvent("AFTER");
    // Holds only if the file is turned before a line would take it past the limit, not after.
    EXPECT_LE(fs::file_size(provider.rotatedPath()), fw::LocalAnalyticsProvider::kRotationSize);
    const size_t rotatedLines = readLines(provider.rotatedPath()).size();
    const std::vector<Json::Value> current = readLines(provider.eventsPath());
    // Nothing lost at the turn: every call is in one file or the other.
    EXPECT_EQ(rotatedLines + current.size(), static_cast<size_t>(calls) + 1);
    EXPECT_EQ(current.back()["event"].asString(), "AFTER");
    struct stat info {};
    // The file begun after the turn must be as private as the first one.
    ASSERT_EQ(stat(provider.eventsPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Engine analytics events as the add-on sends them, recorded.
struct RecordedEvents {
    // The operations are plain function pointers with no object to write to, so the record lives
    // in one static list. It also outlasts the RecordedEvents that filled it, which is why the
    // constructor clears it.
    static std::vector<std::string>& lines() {
        static std::vector<std::string> recorded;
        return recorded;
    }
    // The handle is a heap string that grows into one line, such as \"CRASH_PREVIOUS_SESSION
    // BUILD=beta-7 SIGNAL=SIGSEGV\". Whoever began the event must finish it with end, which
    // records it, or cancel, which drops it; either one frees the string.
    static void* begin(const char* name) { return new std::string(name); }
    static void setParam(void* handle, const char* key, const char* value) {
        if (handle) *static_cast<std::string*>(handle) += std::string(" ") + key + "=" + value;
    }
    static void end(void* handle) {
        if (!handle) return;
        // Takes the string back from the caller, so it is freed on return once its text is copied
        // into the list.
        std::unique_ptr<std::string> line(static_cast<std::string*>(handle));
        lines().push_back(*line);
    }
    static void cancel(void* handle) { delete static_cast<std::string*>(handle); }
    // Must exist before the add-on sends anything, and only one at a time: the operations and the
    // list are shared by the whole process.
    RecordedEvents() {
        lines().clear();
        analytics::setOps(&kOps);
    }
    ~RecordedEvents() { analytics::setOps(nullptr); }
    // Static, so the address given to setOps stays valid after the constructor returns.
    static constexpr analytics::Ops kOps{&begin, &setParam, &end, &cancel};
};

// The undefined-behaviour sanitizer must not step in before the signal does, and volatile keeps
// the compiler from dropping a store that nobody reads.
__attribute__((no_sanitize("undefined"))) __attribute__((noinline)) void dereferenceNull() {
    volatile int* nowhere = nullptr;
    *nowhere = 42;
}

// A run that dies by `signal` in a child; answers the child's pid.
pid_t crashInChild(void (*crash)()) {
    // On failure fork gives -1, which goes back to the caller, who asserts a positive pid.
    const pid_t child = fork();
    if (child == 0) {
        // Made in the child and before the crash, so the report is named after the child's pid and
        // is ready when the signal comes.
        fw::CrashReportAddon addon("beta-7", "live-7");
        crash();
        // Reached only if the crash didn't kill the child. It then ends here with a normal status,
        // which the caller's WIFSIGNALED check rejects, instead of returning and running the rest
        // of the tests a second time.
        _exit(0);
    }
    return child;
}

TEST(CrashReportAddon, ACrashedRunIsReportedOnceByTheNextRun) {
    game_test::TempHome home;
    const struct {
        const char* name;
        void (*crash)();
        int signal;
    } rows[] = {
        {"SIGSEGV", &dereferenceNull, SIGSEGV},
        {"SIGABRT", [] { std::abort(); }, SIGABRT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const pid_t child = crashInChild(row.crash);
        ASSERT_GT(child, 0);
        int status = 0;
        // Waiting for the child's death also makes sure its report is finished before it is read.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        // Writing the report must not swallow the crash: the process still dies by the signal that
        // struck it.
        EXPECT_EQ(WTERMSIG(status), row.signal);
        const std::string report =
            game_test::readWhole(fw::CrashReportAddon::crashDirectory() + "/crash-" + std::to_string(child) + ".txt");
        EXPECT_EQ(report.rfind(std::string("signal: ") + row.name + "\nbuild: beta-7\nbacktrace:\n", 0), 0u) << report;
        // 11 is the length of \"backtrace:\\n\", so `frames` is where the first frame would start;
        // at the end of the text there would be none.
        const size_t frames = report.find("backtrace:\n") + 11;
        EXPECT_LT(frames, report.size()) << "no frame: " << report;
    }

    // The next start: each report once, with the identifier in use; then set aside.
    RecordedEvents events;
    {
        // The inner block ends this add-on's life before the directory is listed, so that its own
        // report file is gone by then.
        fw::CrashReportAddon next("beta-8", "live-8");
        EXPECT_EQ(next.identifierInUse(), "beta-8");
        EXPECT_FALSE(next.crashReporterShouldUseLiveIdentifier());
        EXPECT_EQ(fw::CrashReportAddon::reportPath(),
                  fw::CrashReportAddon::crashDirectory() + "/crash-" + std::to_string(getpid()) + ".txt");
        // The file is there from construction on, before any crash.
        EXPECT_TRUE(fs::exists(fw::CrashReportAddon::reportPath()));
        ASSERT_TRUE(next.implementsDidFinishLaunching());
        next.applicationDidFinishLaunching();
    }
    std::vector<std::string> expected{"CRASH_PREVIOUS_SESSION BUILD=beta-7 SIGNAL=SIGSEGV",
                                      "CRASH_PREVIOUS_SESSION BUILD=beta-7 SIGNAL=SIGABRT"};
    // The order in which a directory gives its entries is unspecified, so both lists are sorted
    // before comparing.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> seen = RecordedEvents::lines();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
    // A clean exit leaves no report of its own.
    size_t reported = 0;
    for (const auto& entry : fs::directory_iterator(fw::CrashReportAddon::crashDirectory())) {
        EXPECT_TRUE(entry.path().string().ends_with(".txt.reported")) << entry.path();
        ++reported;
    }
    EXPECT_EQ(reported, 2u);

    // The third start finds nothing to report.
    RecordedEvents::lines().clear();
    fw::CrashReportAddon third("beta-9", "");
    // The two files now end in \".txt.reported\" and no longer count as reports.
    EXPECT_EQ(third.reportPreviousCrashes(), 0);
    EXPECT_TRUE(RecordedEvents::lines().empty());
}

TEST(CrashReportAddon, LeftoversThatAreNotReportsAreHandledQuietly) {
    game_test::TempHome home;
    const std::string dir = fw::CrashReportAddon::crashDirectory();
    fs::create_directories(dir);
    // A run killed without a crash leaves an empty file; a run still going too (this process).
    game_test::writeWhole(dir + "/crash-999999999.txt", "");
    // Not ours: other names, a directory, a symbolic link.
    game_test::writeWhole(dir + "/notes.txt", "signal: SIGSEGV\n");
    // These two have a report's name, so the name alone can't rule them out; the kind of entry has
    // to.
    fs::create_directories(dir + "/crash-5.txt");
    fs::create_symlink("/etc/hostname", dir + "/crash-6.txt");
    // A report with hostile contents: its fields are cut and cleaned.
    game_test::writeWhole(dir + "/crash-7.txt",
                          "signal: SIG\x1b[31mSEGV\nbuild: " + std::string(5000, 'b') + "\nbacktrace:\n");
    RecordedEvents events;
    fw::CrashReportAddon addon("beta", "live");
    // Only crash-7.txt counts. The empty file is removed without adding to the number.
    EXPECT_EQ(addon.reportPreviousCrashes(), 1);
    ASSERT_EQ(RecordedEvents::lines().size(), 1u);
    const std::string& line = RecordedEvents::lines()[0];
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    // The escape byte becomes \"?\" and the printable characters after it stay.
    EXPECT_NE(line.find("SIGNAL=SIG?[31mSEGV"), std::string::npos) << line;
    // The space that precedes SIGNAL pins the length: the 5000 letters must be cut to exactly 256.
    EXPECT_NE(line.find("BUILD=" + std::string(256, 'b') + " "), std::string::npos);
    EXPECT_FALSE(fs::exists(dir + "/crash-999999999.txt"));
    EXPECT_TRUE(fs::exists(dir + "/notes.txt"));
    EXPECT_TRUE(fs::is_directory(dir + "/crash-5.txt"));
    EXPECT_TRUE(fs::is_symlink(dir + "/crash-6.txt"));
}

// A report is read and renamed where it lies, so only the player's own regular file
// of one link is: a hard link to a file elsewhere (a backup made with `cp -al`), a
// FIFO, a link, a directory, a device or another user's file at a report's name is
// neither opened nor renamed nor removed, and one line names it.
TEST(CrashReportInPlace, WhatIsNotThePlayersOwnReportIsLeftAsItIsWithALine) {
    // `plant` puts the odd entry at `path`, using the file `outside` where it needs one; `problem`
    // is the part of the log line that tells why the entry was left.
    struct Row {
        const char* title;
        std::function<void(const std::string& path, const std::string& outside)> plant;
        const char* problem;
    };
    std::vector<Row> rows{
        {"a hard link to a file elsewhere",
         [](const std::string& path, const std::string& outside) { fs::create_hard_link(outside, path); },
         "has 2 links (its bytes are shared with a name elsewhere)"},
        {"an empty hard link",
         [](const std::string& path, const std::string& outside) {
             game_test::writeWhole(outside, "");
             fs::create_hard_link(outside, path);
         },
         "has 2 links"},
        {"a FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "is a FIFO, not a regular file"},
        {"a link", [](const std::string& path, const std::string& outside) { fs::create_symlink(outside, path); },
         "is a link"},
        {"a directory", [](const std::string& path, const std::string&) { fs::create_directory(path); },
         "is a directory"},
    };
    if (::geteuid() != 0)
        engine::testing::leaveRowsOut({Need::Root}, "a device and another user's file: only root makes them");
    // Making a device node and giving a file to another user need root, so these rows join only
    // then.
    if (::geteuid() == 0) {
        rows.push_back({"a device",
                        [](const std::string& path, const std::string&) {
                            ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
                        },
                        "is a device, not a regular file"});
        rows.push_back({"another user's file",
                        [](const std::string& path, const std::string&) {
                            // The contents are those of a real report, so ownership is the only
                            // ground for leaving it alone.
                            game_test::writeWhole(path, "signal: SIGSEGV\nbuild: theirs\n");
                            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                        },
                        "belongs to another user (uid 65534)"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        // A new home for each row keeps one row's entry from being met, and logged, in the next.
        game_test::TempHome home;
        const std::string dir = fw::CrashReportAddon::crashDirectory();
        fs::create_directories(dir);
        const std::string outside = home.file("elsewhere.txt");
        const std::string report = "signal: SIGBUS\nbuild: backup\nbacktrace:\n";
        // A complete report: an add-on that followed a link or read a shared file would send an
        // event, and the count of 0 below would fail.
        game_test::writeWhole(outside, report);
        // A pid no process has: an empty file of it would be removed.
        const std::string path = dir + "/crash-999999998.txt";
        // An ASSERT that fails inside `plant` ends only that function; the checks below still run.
        row.plant(path, outside);
        // symlink_status describes the entry itself, not what a link leads to. If the entry were
        // renamed or removed, the type read later would differ.
        const fs::file_type type = fs::symlink_status(path).type();
        // Read after planting, because the empty hard link's row empties this file first.
        const std::string before = game_test::readWhole(outside);
        RecordedEvents events;
        game_test::SystemLogCapture logs;
        fw::CrashReportAddon addon("beta", "live");
        EXPECT_EQ(addon.reportPreviousCrashes(), 0);
        EXPECT_TRUE(RecordedEvents::lines().empty());
        EXPECT_EQ(logs.count("CrashReportAddon: '" + path + "' "), 1u) << logs.joined();
        EXPECT_TRUE(logs.containsBoth("'" + path + "' ", row.problem)) << logs.joined();
        EXPECT_TRUE(logs.contains("it is not read as a report and is left as it is")) << logs.joined();
        EXPECT_EQ(fs::symlink_status(path).type(), type);
        // Also asks about the entry itself, so a renamed link would be noticed even if its target
        // didn't exist.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".reported")));
        EXPECT_EQ(game_test::readWhole(outside), before);
    }
}

// Odd entries at report names stay where they are, so every start meets them
// again: ten thousand of them (FIFOs and links) give the first five lines and one
// that counts the rest, and a real report among them is still reported.
TEST(CrashReportInPlace, TenThousandOddEntriesNameTheFirstFewAndCountTheRest) {
    game_test::TempHome home;
    const std::string dir = fw::CrashReportAddon::crashDirectory();
    fs::create_directories(dir);
    constexpr int kOdd = 10000;
    // Pids no process has: 900000000 and on.
    for (int i = 0; i < kOdd; ++i) {
        const std::string path = dir + "/crash-" + std::to_string(900000000 + i) + ".txt";
        // Odd numbers become FIFOs and even ones links, 5000 of each.
        if (i % 2)
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else
            fs::create_symlink("/etc/hostname", path);
    }
    game_test::writeWhole(dir + "/crash-899999999.txt", "signal: SIGBUS\nbuild: real\nbacktrace:\n");
    RecordedEvents events;
    // The first start reports the real crash and sets it aside, so the second finds none; the odd
    // entries haven't moved, and both starts must log the same lines about them.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        RecordedEvents::lines().clear();
        game_test::SystemLogCapture logs;
        fw::CrashReportAddon addon("beta", "live");
        EXPECT_EQ(addon.reportPreviousCrashes(), start == 1 ? 1 : 0);
        EXPECT_EQ(RecordedEvents::lines().size(), start == 1 ? 1u : 0u);
        EXPECT_EQ(logs.count("; it is not read as a report and is left as it is"), 5u);
        // 10000 entries less the 5 named ones leave 9995 for the summary line.
        EXPECT_EQ(logs.count("CrashReportAddon: 9995 more entries of '" + dir +
                             "' at report names are not the player's own reports and are left as they are"),
                  1u);
        // Five named entries and one summary make six lines; the bound leaves a little room for
        // others but not for a line per entry.
        EXPECT_LE(logs.lines().size(), 10u);
    }
    size_t left = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.symlink_status().type() != fs::file_type::regular) ++left;
    EXPECT_EQ(left, static_cast<size_t>(kOdd)) << "an odd entry was touched";
}

// A run whose pid equals a crashed run's (the first process of a fresh PID
// namespace has the same pid every time) opens its own report beside the earlier
// one, which is then reported, whole, and a leftover empty file of that pid goes.
TEST(CrashReportPid, AnEarlierReportOfTheSamePidIsKeptAndReported) {
    // One process plays all the runs here, so they share a pid by nature.
    game_test::TempHome home;
    const std::string dir = fw::CrashReportAddon::crashDirectory();
    fs::create_directories(dir);
    const std::string pid = std::to_string(getpid());
    const std::string earlier = "signal: SIGSEGV\nbuild: beta-3\nbacktrace:\nframe 1\n";
    game_test::writeWhole(dir + "/crash-" + pid + ".txt", earlier);
    // What a run of the same pid killed without a crash left.
    game_test::writeWhole(dir + "/crash-" + pid + "-2.txt", "");
    RecordedEvents events;
    {
        fw::CrashReportAddon addon("beta-4", "");
        const std::string own = fw::CrashReportAddon::reportPath();
        // The plain name and \"-2\" are both taken, the latter even though its file is empty, so
        // this run gets \"-3\".
        EXPECT_EQ(own, dir + "/crash-" + pid + "-3.txt");
        // Of the three files only the plain one counts: \"-2\" is empty and is removed, and \"-3\"
        // belongs to the run that is asking.
        EXPECT_EQ(addon.reportPreviousCrashes(), 1);
        EXPECT_EQ(RecordedEvents::lines(),
                  std::vector<std::string>{"CRASH_PREVIOUS_SESSION BUILD=beta-3 SIGNAL=SIGSEGV"});
        EXPECT_EQ(game_test::readWhole(dir + "/crash-" + pid + ".txt.reported"), earlier);
        EXPECT_FALSE(fs::exists(dir + "/crash-" + pid + "-2.txt"));
        EXPECT_TRUE(fs::exists(own)) << "this run's own report is neither reported nor removed";
    }
    EXPECT_FALSE(fs::exists(dir + "/crash-" + pid + "-3.txt")) << "a clean exit removes its own";
    // The next run of that pid takes the first name again.
    fw::CrashReportAddon next("beta-5", "");
    // The plain name is free because the earlier report was renamed to \".txt.reported\".
    EXPECT_EQ(fw::CrashReportAddon::reportPath(), dir + "/crash-" + pid + ".txt");
    EXPECT_EQ(next.reportPreviousCrashes(), 0);
}

}  // namespace
