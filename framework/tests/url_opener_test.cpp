// The Linux URL opener: which addresses may leave, the exact argument xdg-open
// receives, and what canOpenURL asks.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/xdg/xdg_url_opener.h"
#include "game/tests/game_test_support.h"
#include "platform/device/launch_options.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the scope (unset: none).
class ScopedEnv {
public:
    // The old value is copied because a later setenv may invalidate the pointer getenv returned.
    // An empty old value counts as set and comes back as empty, not unset.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Two objects for one name may nest, as WAYLAND_DISPLAY does in the last test: they unwind in
    // reverse order, so the outermost restores the original value.
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Not copied: the name must outlive the object, which string literals do.
    const char* m_name;
    std::optional<std::string> m_old;
};

class UrlOpenerTest : public ::testing::Test {
protected:
    // Headless mode makes the opener refuse everything, so it is switched off before each test
    // body. The options are global to the process, hence the reset in the destructor.
    UrlOpenerTest() {
        platform::LaunchOptions options;
        options.headless = false;
        platform::setLaunchOptions(options);
    }
    ~UrlOpenerTest() override { platform::setLaunchOptions({}); }

    // A program on PATH that records its arguments (NUL-separated, in order) in
    // `record`, and prints `answer`.
    void writeRecordingProgram(const std::string& name, const std::string& record, const std::string& answer = "") {
        const std::string bin = home.file("bin");
        fs::create_directories(bin);
        const std::string path = bin + "/" + name;
        // The temporary stream closes the script at the end of this statement, before anything
        // runs it. The script renames its finished record into place, so a record that exists is
        // complete. `answer` and `record` stand inside single quotes and must not contain one.
        std::ofstream(path) << "#!/bin/sh\n"
                            << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << record << ".tmp'\n"
                            << "mv '" << record << ".tmp' '" << record << "'\n"
                            << "printf '%s' '" << answer << "'\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    std::vector<std::string> recordedArguments(const std::string& record) {
        std::vector<std::string> args;
        const std::string bytes = game_test::readWhole(record);
        size_t at = 0;
        // Each argument ends with a NUL, so "query\0default\0" gives two entries and an empty
        // argument still counts as one. Bytes after the last NUL would be dropped.
        for (size_t end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
            args.push_back(bytes.substr(at, end - at));
        return args;
    }
    // The recording programs come first and so hide installed ones of the same name; the rest of
    // PATH stays because the scripts need mv.
    std::string path() const { return home.file("bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""); }

    game_test::TempHome home;
    // Declared before the loop, which is constructed from it.
    fw::TestShellClock clock;
    fw::RunLoop loop{clock};
};

TEST_F(UrlOpenerTest, OnlyWebAndMailAddressesOfSaneShapeMayLeave) {
    const std::string longest = "https://example.com/" + std::string(fw::XdgUrlOpener::kMaxUrlBytes - 20, 'a');
    const struct {
        std::string url;
        bool leaves;
    } rows[] = {
        {"http://example.com", true},
        {"https://example.com/path?q=1&r=%20#frag", true},
        {"mailto:someone@example.com?subject=Hi", true},
        {"HTTPS://EXAMPLE.COM", true},
        {longest, true},
        {longest + "a", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<b>hi</b>", false},
        {"itms-apps://itunes.example.com/app/id1", false},
        {std::string("https://exa\x01mple.com"), false},
        {"https://example.com/\x7f", false},
        {"https://example.com/a b", false},
        {"https://example.com/a\tb", false},
        {"https://example.com/\nSet-Cookie:x", false},
        {"", false},
        {"example.com", false},
        {"://example.com", false},
    };
    // With neither display variable set, openURL fails for permitted addresses too, so the table
    // can run without starting a program.
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    fw::XdgUrlOpener opener(loop);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url.substr(0, 80));
        EXPECT_EQ(fw::XdgUrlOpener::mayLeave(row.url), row.leaves);
        // A fresh capture for each row, so that a refusal logged for an earlier row cannot satisfy
        // this one.
        game_test::SystemLogCapture log;
        // No desktop here: nothing is opened either way.
        EXPECT_FALSE(opener.openURL(row.url));
        // The expected log text is rebuilt here: the first 64 bytes of the address, with control
        // bytes and DEL shown as "?". A permitted address must not be logged as refused, even
        // though it was not opened.
        std::string shown = row.url.substr(0, 64);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        EXPECT_EQ(log.contains("UrlOpener: refused '" + shown + "'"), !row.leaves) << log.joined();
    }
    EXPECT_EQ(opener.pendingChildren(), 0u);
}

TEST_F(UrlOpenerTest, XdgOpenReceivesTheAddressAsItsOneArgumentWithNoShellInBetween) {
    const std::string record = home.file("xdg-open.args");
    const std::string pwned = home.file("pwned");
    writeRecordingProgram("xdg-open", record);
    ScopedEnv searchPath("PATH", path());
    ScopedEnv display("DISPLAY", ":99");
    // Full of characters a shell would act on: if one parsed the address, the touch command would
    // create `pwned`. ${IFS} takes the place of a space, since mayLeave refuses a literal one.
    const std::string url = "https://example.com/a;b?x=$(touch${IFS}" + pwned + ")&y=`id`&q='single'\"double\"|&&";
    ASSERT_TRUE(fw::XdgUrlOpener::mayLeave(url));
    fw::XdgUrlOpener opener(loop);
    ASSERT_TRUE(opener.openURL(url));
    // The child counts as pending until the run loop reaps it, however quickly the script ends.
    EXPECT_EQ(opener.pendingChildren(), 1u);
    // The run loop reaps the program once it has ended. The real time is bounded
    // far beyond a loaded machine's start-up of a shell script: a child never
    // reaped fails the test instead of hanging it.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Two times advance here: the test clock, so that the loop's timers fall due, and a real
    // millisecond, so that the script gets to run.
    while (opener.pendingChildren() > 0 && std::chrono::steady_clock::now() < patience) {
        clock.advance(0.25);
        loop.runDueTimers();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(opener.pendingChildren(), 0u) << "xdg-open was not reaped within 60 s";
    // One element, equal byte for byte: the address was neither split, expanded nor unquoted.
    EXPECT_EQ(recordedArguments(record), std::vector<std::string>{url});
    EXPECT_FALSE(fs::exists(pwned));
    // Once no child is left, no timer may stay behind in the loop.
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(UrlOpenerTest, CanOpenUrlAsksXdgMimeForTheSchemeAndNothingWithoutADesktop) {
    const std::string record = home.file("xdg-mime.args");
    writeRecordingProgram("xdg-mime", record, "browser.desktop\n");
    ScopedEnv searchPath("PATH", path());
    // Wayland alone counts as a desktop; DISPLAY is unset to show that it is not needed.
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    ScopedEnv display("DISPLAY", std::nullopt);
    fw::XdgUrlOpener opener(loop);
    // The scheme mixes case with "-", "+" and a digit; xdg-mime must be asked for it in lower
    // case. The record is read straight after the call, with no turn of the run loop, so
    // canOpenURL has to wait for the program.
    EXPECT_TRUE(opener.canOpenURL("Quorvane-Games+1://noop"));
    EXPECT_EQ(recordedArguments(record),
              (std::vector<std::string>{"query", "default", "x-scheme-handler/quorvane-games+1"}));
    // Not a scheme: xdg-mime is not asked.
    fs::remove(record);
    // In turn: a leading digit, no colon, a space inside, an empty text, and a scheme of 33
    // characters.
    for (const char* bad : {"1abc://x", "no scheme", "a b://x", "", "toolongtoolongtoolongtoolongtoolo://x"})
        EXPECT_FALSE(opener.canOpenURL(bad)) << bad;
    EXPECT_FALSE(fs::exists(record));

    // An empty answer: no program takes it.
    writeRecordingProgram("xdg-mime", record, "");
    EXPECT_FALSE(opener.canOpenURL("unknown://x"));

    // Headless, or without a display: no for every address, nothing asked.
    writeRecordingProgram("xdg-mime", record, "browser.desktop\n");
    // The query for "unknown" left a record; it is removed so that the last check sees only later
    // calls. The program would now name a handler, so a false below cannot come from its answer.
    fs::remove(record);
    platform::LaunchOptions headless;
    headless.headless = true;
    platform::setLaunchOptions(headless);
    EXPECT_FALSE(opener.canOpenURL("https://example.com"));
    EXPECT_FALSE(opener.openURL("https://example.com"));
    platform::setLaunchOptions({});
    ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(opener.canOpenURL("https://example.com"));
    EXPECT_FALSE(fs::exists(record));
}

}  // namespace
