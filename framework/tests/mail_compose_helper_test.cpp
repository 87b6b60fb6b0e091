// The mail helper over the desktop's composer: no mail program means "No Mail
// Accounts" and 3 at once; with a recording xdg-email first on PATH the sheet's
// buttons give 1 and the argument vector the program got (every field one item),
// 0, or 3 when the program cannot start; the composer's values map to 0-3.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/screens/activity_view.h"
#include "framework/testing/service_fakes.h"
#include "framework/ui/html_text.h"
#include "framework/xdg/mail_compose_helper.h"
#include "framework/xdg/xdg_mail_composer.h"
#include "game/tests/game_test_support.h"

namespace fw {
namespace {

using testing::Transcript;
using Lines = std::vector<std::string>;

// The alert as the transcript writes it: title, message, then the buttons. Counting this exact
// line checks the wording too.
const char* kNoMailAlert = "alert 'No Mail Accounts' 'Please set up a Mail account in order to send email.' [OK]";

// Reads bytes as they are, NUL included. A file that cannot be opened gives an empty string, which
// recorded() relies on when the program never ran.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MailComposeHelper, WithoutAMailProgramTheAlertShowsAndThreeComesAtOnce) {
    Transcript transcript;
    testing::ScriptedPresenter presenter(transcript, nullptr);
    // The alert stays open, so a result that arrives has to come from present() itself and not
    // from closing the alert.
    presenter.answer = testing::Answer::never();
    testing::FakeMailComposer noAccount(transcript, nullptr);
    noAccount.canSend = false;
    TestShellClock clock;
    RunLoop loop(clock);
    XdgMailComposer off(loop, presenter, XdgMailComposer::Mode::Off);
    // Three ways to have no mail: no composer at all, one that says it cannot send, and the real
    // one switched off. The helper has to treat them alike.
    for (MailComposer* composer : {static_cast<MailComposer*>(nullptr), static_cast<MailComposer*>(&noAccount),
                                   static_cast<MailComposer*>(&off)}) {
        // Emptied in place, since the presenter and the fake go on writing to this same object.
        transcript = {};
        std::vector<int> results;
        {
            auto helper = MailComposeHelper::create(composer, presenter);
            helper->setSubject("Subject");
            helper->setToRecipients({"a@example.com"});
            helper->setMessageBody("Body", false);
            helper->addAttachmentData({1, 2, 3}, "image/png", "x.png");
            // Without a usable composer the setters leave the message empty, so nothing is
            // collected that could not be sent.
            EXPECT_EQ(helper->message().subject, "") << "a setter did something without a composer";
            EXPECT_TRUE(helper->message().toRecipients.empty());
            EXPECT_TRUE(helper->message().attachments.empty());
            helper->completion = [&results](int result) { results.push_back(result); };
            helper->present();
            EXPECT_EQ(results, std::vector<int>{MailComposeHelper::kFailed}) << "3 before present returned";
        }
        EXPECT_EQ(transcript.count(kNoMailAlert), 1u);
        EXPECT_EQ(presenter.alerts.size(), 1u);
        presenter.alerts.clear();
        // Closing the alert reaches no completion a second time.
        ASSERT_TRUE(presenter.press(0));
        // The completion has had its one result, and the press that closes the alert comes after
        // the helper's own pointer here is gone.
        EXPECT_EQ(results.size(), 1u);
    }
}

// Each of the composer's results reaches the completion once; values outside 0-3 become 0.
TEST(MailComposeHelper, TheComposersResultsMapToZeroToThree) {
    // The first four pass through unchanged; 4, -1 and 1000 stand for values just above, below and
    // far outside the range, and become 0.
    const struct {
        int composer;
        int expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {-1, 0}, {1000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.composer);
        Transcript transcript;
        testing::ScriptedPresenter presenter(transcript, nullptr);
        testing::FakeMailComposer composer(transcript, nullptr);
        composer.answer = testing::Answer::never();
        std::vector<int> results;
        std::weak_ptr<MailComposeHelper> weak;
        {
            // The test lets go of its pointer at the end of the block and keeps a weak one, so
            // what happens next shows who owns the helper.
            auto helper = MailComposeHelper::create(&composer, presenter);
            helper->setSubject("S");
            helper->completion = [&results](int result) { results.push_back(result); };
            helper->present();
            weak = helper;
        }
        EXPECT_FALSE(weak.expired()) << "the presented helper keeps itself";
        ASSERT_TRUE(composer.finish(static_cast<MailComposeResult>(c.composer)));
        EXPECT_EQ(results, std::vector<int>{c.expected});
        // After the result the helper has to release itself, or each mail would leave one behind.
        EXPECT_TRUE(weak.expired());
    }
}

// Covers the text conversion on its own. A closing paragraph and a line break in its three
// spellings each give a newline, and other tags vanish, also when left unclosed. Known entities
// are decoded: &#233; becomes the two UTF-8 bytes C3 A9. Unknown, empty or too large ones stay as
// written, as does a "<" that starts no tag.
TEST(MailComposeHelper, HtmlBodiesGoAsText) {
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>One</p><p>Two</p>", "One\nTwo\n"},
        {"a<br>b<BR/>c<br />d", "a\nb\nc\nd"},
        {"&amp; &lt;b&gt; &quot;q&quot; &#233; &#65;", "& <b> \"q\" \xC3\xA9 A"},
        {"&unknown; &#; &#99999999999; x < y", "&unknown; &#; &#99999999999; x < y"},
        {"<a href=\"x\">link</a> <b>bold", "link bold"},
    };
    for (const auto& c : cases) EXPECT_EQ(plainTextOfHtml(c.html), c.text) << c.html;
}

// A directory first on PATH holding an xdg-email that writes its arguments,
// each ended by a NUL byte, to args.bin (through a file renamed at the end).
class MailComposeHelperOverXdgEmail : public ::testing::Test {
protected:
    void SetUp() override {
        bin = home.file("bin");
        std::filesystem::create_directories(bin);
        program = bin + "/xdg-email";
        record = home.file("args.bin");
        // The script prints its arguments into args.bin.part and renames it afterwards, so
        // args.bin either is absent or is complete. The temporary stream closes at the end of this
        // statement, before the file is made executable.
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << record
                               << ".part'\nmv '" << record << ".part' '" << record << "'\n";
        ::chmod(program.c_str(), 0755);
        // Copied into a string at once, because setenv may invalidate the pointer getenv returned.
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
        // Sheets and alerts wait for press(), so the tests decide when the program is started.
        presenter.answer = testing::Answer::never();
    }
    // PATH belongs to the whole process; left changed, it would lead later tests into a home that
    // is gone.
    void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }

    // The arguments the program got; none after a long wait (the program never ran).
    Lines recorded() {
        // The program runs as a process of its own and may finish after press() has returned. 3000
        // rounds of 10 ms wait up to 30 seconds, then give up.
        for (int i = 0; i < 3000 && !std::filesystem::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Lines args;
        const std::string bytes = fileText(record);
        // Cuts at the NUL that ends an argument: "--utf8\0--subject\0" gives two items. An empty
        // argument stays an empty item, and newlines inside one do not split it.
        for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(bytes.substr(start, end - start));
        return args;
    }

    // The transcript comes before the presenter and the clock before the loop, as the later ones
    // are built from the earlier.
    game_test::TempHome home;
    std::string bin, program, record, oldPath;
    Transcript transcript;
    testing::ScriptedPresenter presenter{transcript, nullptr};
    TestShellClock clock;
    RunLoop loop{clock};
};

TEST_F(MailComposeHelperOverXdgEmail, OpenHandsEveryFieldAsOneArgument) {
    XdgMailComposer composer(loop, presenter, XdgMailComposer::Mode::Xdg);
    // Includes a zero byte and 0xFF, which would be lost or changed if the attachment were handled
    // as text.
    const std::vector<uint8_t> bytes{0, 1, 2, 'x', 0xFF};
    std::vector<int> results;
    {
        auto helper = MailComposeHelper::create(&composer, presenter);
        // Quotes, a newline and shell syntax have to arrive as plain characters in one argument; a
        // shell in between would have acted on them.
        helper->setSubject("He said \"hi\"\n-- $(rm -rf ~)");
        // Only the first is kept. One holds a newline, and the other begins with a dash, which the
        // program could take for an option.
        helper->setToRecipients({"to@example.com", "evil\n@example.com", "-oProxy@example.com"});
        helper->setCcRecipients({"cc@example.com"});
        helper->setBccRecipients({"bcc@example.com", "not an address"});
        helper->setMessageBody("<p>Hello &amp; welcome</p>Score: 10<br>Bye", true);
        // The name has a path step and a space in it. On disk it becomes ".._Shot_1.jpg", so the
        // file stays inside the attachment directory.
        helper->addAttachmentData(bytes, "image/jpeg", "../Shot 1.jpg");
        helper->completion = [&results](int result) { results.push_back(result); };
        helper->present();
    }
    ASSERT_EQ(presenter.sheets.size(), 1u);
    const ui::Sheet& sheet = presenter.sheets.front();
    EXPECT_EQ(sheet.title, "New Mail");
    EXPECT_EQ(sheet.buttons, (Lines{"Cancel", "Open in Mail Program"}));
    // What the user sees before agreeing: the dropped recipients are missing, the subject's
    // newline shows as a space so it keeps to one row, the HTML body is already text, and the
    // attachment has its original name.
    EXPECT_EQ(sheet.rows, (Lines{"To: to@example.com", "Cc: cc@example.com", "Bcc: bcc@example.com",
                                 "Subject: He said \"hi\" -- $(rm -rf ~)", "Hello & welcome", "Score: 10", "Bye",
                                 "Attachments: ../Shot 1.jpg"}));
    ASSERT_TRUE(presenter.press(1));
    // Handing the message to the mail program counts as saved and not as sent, since what happens
    // there is not reported back.
    EXPECT_EQ(results, std::vector<int>{MailComposeHelper::kSaved});

    const std::string attachment = XdgMailComposer::attachmentDirectory() + "/.._Shot_1.jpg";
    // The whole argument vector in order. The body is one item with its newlines, and the To
    // address stands last without an option in front.
    EXPECT_EQ(recorded(), (Lines{"--utf8", "--subject", "He said \"hi\"\n-- $(rm -rf ~)", "--body",
                                 "Hello & welcome\nScore: 10\nBye", "--cc", "cc@example.com", "--bcc",
                                 "bcc@example.com", "--attach", attachment, "to@example.com"}));
    struct stat info {};
    ASSERT_EQ(::stat(attachment.c_str(), &info), 0);
    // The attachment may be private, so the copy on disk is for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string kept = fileText(attachment);
    EXPECT_EQ(std::vector<uint8_t>(kept.begin(), kept.end()), bytes);

    // The next composer (the next start) empties the directory.
    XdgMailComposer next(loop, presenter, XdgMailComposer::Mode::Xdg);
    EXPECT_FALSE(std::filesystem::exists(attachment));
}

TEST_F(MailComposeHelperOverXdgEmail, CancelGivesZeroAndAProgramThatCannotStartGivesThree) {
    XdgMailComposer composer(loop, presenter, XdgMailComposer::Mode::Xdg);
    std::vector<int> results;
    // Used twice on one composer; the helper made here goes out of scope and lives on only as long
    // as its sheet is open.
    auto present = [&] {
        auto helper = MailComposeHelper::create(&composer, presenter);
        helper->setSubject("S");
        helper->completion = [&results](int result) { results.push_back(result); };
        helper->present();
    };
    present();
    ASSERT_TRUE(presenter.press(0));
    EXPECT_EQ(results, std::vector<int>{MailComposeHelper::kCancelled});

    // The program goes between the sheet and the press.
    present();
    // The sheet was offered while the program still existed, so the failure can only appear when
    // the button tries to start it.
    std::filesystem::remove(program);
    transcript = {};
    ASSERT_TRUE(presenter.press(1));
    // The results of both rounds add up in one list: 0 from the cancel, then a single 3 from the
    // failed start.
    EXPECT_EQ(results, (std::vector<int>{MailComposeHelper::kCancelled, MailComposeHelper::kFailed}));
    ASSERT_EQ(presenter.alerts.back().title, "Mail Failed");
    EXPECT_NE(presenter.alerts.back().message.find("could not be started"), std::string::npos);
    // Neither round ran the program: the first was cancelled and the second could not start it.
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_FALSE(composer.canSendMail()) << "no program on PATH";
}

TEST_F(MailComposeHelperOverXdgEmail, AnAttachmentOverTenMebibytesIsLeftOutWithAnAlert) {
    XdgMailComposer composer(loop, presenter, XdgMailComposer::Mode::Xdg);
    EXPECT_TRUE(composer.canSendMail());
    auto helper = MailComposeHelper::create(&composer, presenter);
    // One byte over the limit, the smallest attachment that has to be refused.
    helper->addAttachmentData(std::vector<uint8_t>(XdgMailComposer::kMaxAttachmentBytes + 1, 7), "video/mp4",
                              "big.mp4");
    helper->addAttachmentData({1}, "text/plain", "small.txt");
    helper->present();
    // One alert for the large file. The mail itself goes on with the small one, which is why two
    // presses follow.
    ASSERT_EQ(presenter.alerts.size(), 1u);
    EXPECT_EQ(presenter.alerts.front().title, "Attachment too large");
    ASSERT_TRUE(presenter.press(0));  // the alert
    ASSERT_TRUE(presenter.press(1));  // the sheet's Open
    const Lines args = recorded();
    // Guards the index two from the end; a program that never ran gives an empty list.
    ASSERT_GE(args.size(), 2u);
    // No recipient was set, so the option and the attachment's path are the last two arguments.
    EXPECT_EQ(args[args.size() - 2], "--attach");
    EXPECT_EQ(std::filesystem::path(args.back()).filename(), "small.txt");
}

}  // namespace
// removeFromView takes the overlays ActivityView put on the presenter, both of
// them, and leaves the ones others showed through the presenter itself (the
// purchase add-on's, the catalogue's) on screen.
TEST(ActivityOverlayOwner, RemoveFromViewTakesOnlyTheActivityViewsOwnOverlays) {
    fw::testing::Transcript transcript;
    fw::testing::ScriptedPresenter presenter{transcript, nullptr};
    // Put up through the presenter directly, as other owners do; its id is how the test finds it
    // again.
    const fw::ui::ActivityId store = presenter.showActivity("Communicating with iTunes...", true);
    auto first = fw::ActivityView::showInView(presenter, "One", false);
    auto second = fw::ActivityView::showInView(presenter, "Two", true);
    // One overlay from the presenter and two from ActivityView, so removing the latter has to
    // bring the count from 3 to 1.
    ASSERT_EQ(presenter.activityCount(), 3u);
    fw::ActivityView::removeFromView(presenter);
    EXPECT_EQ(presenter.activityCount(), 1u);
    // The count alone could be right with the wrong overlay left, so the survivor is looked up by
    // its id.
    EXPECT_EQ(presenter.activities.count(store), 1u) << "the store's overlay went too";
    // Nothing of its own is left: a second call takes nothing.
    fw::ActivityView::removeFromView(presenter);
    EXPECT_EQ(presenter.activityCount(), 1u);

    // Overlays are each presenter's own, also for one made where a gone one was.
    for (int round = 0; round < 2; ++round) {
        // On the heap and freed at the end of the round, so the second one may get the address of
        // the first. Bookkeeping tied to the address would then still list the overlay left behind
        // in round 0.
        auto other = std::make_unique<fw::testing::ScriptedPresenter>(transcript, nullptr);
        const fw::ui::ActivityId own = other->showActivity("Loading...", false);
        if (round == 0) fw::ActivityView::showInView(*other, "Gone with it", false);
        // Round 1 showed nothing through ActivityView, so removal has nothing to take, and the
        // presenter's own overlay has to stay even if an old entry seems to fit.
        if (round == 1) {
            fw::ActivityView::removeFromView(*other);
            EXPECT_EQ(other->activityCount(), 1u);
            EXPECT_EQ(other->activities.count(own), 1u);
        }
    }
    // What happened on the other two presenters did not reach this one.
    EXPECT_EQ(presenter.activityCount(), 1u);
}

}  // namespace fw
