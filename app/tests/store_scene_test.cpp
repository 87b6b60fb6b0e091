// The sample scene's shield store on the store simulator, kirvolt run as a
// process: the prices, a purchase confirmed unseen, its signed transaction and the
// keychain in the home, the count drawn beside the button, a restore that gives
// back no consumable, nothing of the player's identity on stderr, and the store
// switched off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/kirvolt_process.h"
#include "engine/plist/plist.h"

namespace {

using namespace kirvolt_test;
using engine::plist::Kind;
using engine::plist::Value;

// Tapped before any shop button in each replay, so the later taps land in the running scene.
constexpr Point kPlay{244, 444};
// 240 frames of a sixtieth of a second make 4 seconds of scene time. The second tap ends at frame
// 61, which leaves about 3 seconds for the store's answer and the drawing of the count.
constexpr const char* kFlags = "--headless --fixed-step=0.0166666667 --frames=240";

// Each replay line is a frame, a phase, a touch number and a position. Every touch ends one frame
// after it begins, and the half second between the two taps lets the first take effect.
void writeTaps(const std::string& path, const Point& second) {
    std::ofstream replay(path);
    replay << "30 begin 1 " << kPlay.x << " " << kPlay.y << "\n31 end 1 " << kPlay.x << " " << kPlay.y << "\n"
           << "60 begin 2 " << second.x << " " << second.y << "\n61 end 2 " << second.x << " " << second.y << "\n";
}

// Pixels of the shield count's orange right of the "Buy shields" slot.
int countPixels(const Picture& shot, const Point& button) {
    // The box is 48 pixels wide and 24 high, starting 42 to the right of the button's centre so
    // that the button's own picture stays out of it. It moves with the button but not with a
    // change of the count's offset or size.
    int n = 0;
    for (int y = button.y - 12; y < button.y + 12; ++y)
        for (int x = button.x + 42; x < button.x + 90; ++x) {
            const uint8_t* p = shot.at(x, y);
            // Strong red, middling green and little blue: 255, 128, 0 counts, while white and
            // yellow fail on green. A new colour for the count needs new limits here.
            if (p[0] > 200 && p[1] > 90 && p[1] < 170 && p[2] < 70) ++n;
        }
    return n;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. After a parse failure
// the test goes on with whatever root holds, so callers should check its kind before reading far
// into it.
Value readPlist(const std::string& path) {
    const std::string bytes = fileText(path);
    Value root;
    std::string error;
    EXPECT_TRUE(engine::plist::parse(bytes.data(), bytes.size(), root, error)) << path << ": " << error;
    return root;
}

// Two runs share one scratch folder, and so one home: the first buys and leaves its records there,
// the second restores from them.
TEST(StoreScene, APurchaseIsSignedKeptAndCountedBesideTheButton) {
    const std::optional<Point> buy = serviceButtonCentre("Buy shields");
    const std::optional<Point> restore = serviceButtonCentre("Restore");
    // Both centres are dereferenced below, so the test has to stop here if either button was not
    // found.
    ASSERT_TRUE(buy && restore) << "the scene has no shield store";

    ScratchDir dir;
    writeTaps(dir.path + "/buy.txt", *buy);
    writeTaps(dir.path + "/restore.txt", *restore);
    const ProcessRun run = runHeadless(dir, std::string(kFlags) +
                                                " --store=local --store-auto-confirm=buy --bridge-log=buy.log "
                                                "--input-replay=buy.txt --screenshot=shot.png");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string log = fileText(dir.path + "/buy.log");
    EXPECT_NE(log.find(" prices shields_large=L\"$2.99\" shields_small=L\"$0.99\"\n"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "event purchase_product purchase_name=\"shields_small\""), 1u) << log;
    EXPECT_EQ(occurrences(log, "call purchase_product.success_callback"), 1u) << log;

    const std::string home = dir.path + "/home";
    const Value transactions = readPlist(home + "/Library/LocalStore/transactions.plist");
    ASSERT_TRUE(transactions.is(Kind::Dictionary));
    const Value::Array& records = transactions.asDictionary().at("transactions").asArray();
    ASSERT_EQ(records.size(), 1u);
    const Value::Dictionary& record = records[0].asDictionary();
    EXPECT_EQ(record.at("product").asString(), "com.example.arcadewalls.shields_small");
    EXPECT_TRUE(record.at("finished").asBool());
    EXPECT_EQ(record.at("receipt").asData().size(), 32u);
    struct stat st;
    ASSERT_EQ(::stat((home + "/Library/Keychain/keychain.plist").c_str(), &st), 0);
    // st_mode also carries the file type, so the mask keeps only the permission bits for the
    // comparison.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/shot.png", shot));
    // A loose lower limit, as the exact number depends on how the digits are drawn. With the store
    // off the same box must hold none at all.
    EXPECT_GT(countPixels(shot, *buy), 10) << "no shield count beside the button";

    // The player's identifier is in the ledger and nowhere on stderr.
    const Value ledger = readPlist(home + "/Documents/___a13/__a13.plist");
    const std::string user = ledger.asDictionary().at("data").asDictionary().at("__e22").asString();
    // A search for an empty string matches at position 0, so the checks on the output would fail
    // for the wrong reason without this stop.
    ASSERT_FALSE(user.empty());
    EXPECT_EQ(run.output.find(user), std::string::npos);

    // A second run in the same home restores: the shield pack is consumable.
    const ProcessRun again =
        runHeadless(dir, std::string(kFlags) + " --store=local --bridge-log=restore.log --input-replay=restore.txt");
    ASSERT_EQ(again.status, 0) << again.output;
    const std::string restored = fileText(dir.path + "/restore.log");
    EXPECT_NE(restored.find("event restore_purchases callback=function"), std::string::npos) << restored;
    EXPECT_NE(restored.find("call restore_purchases.callback {}"), std::string::npos) << restored;
    EXPECT_NE(again.output.find("Presenter: alert 'Restore Purchases': No purchases to restore."), std::string::npos)
        << again.output;
    EXPECT_EQ(again.output.find(user), std::string::npos);
}

// Every file the stores and services save in a run is the player's alone, also in
// folders an earlier version left readable by others (0755) and under the usual
// umask: a purchase, a restore, the scores and the frame statistics leave no file
// that another user could read.
TEST(StoreFileModes, EveryFileARunSavesUnderTheHomeIsThePlayersAlone) {
    const std::optional<Point> buy = serviceButtonCentre("Buy shields");
    const std::optional<Point> restore = serviceButtonCentre("Restore");
    const std::optional<Point> scores = serviceButtonCentre("Scores");
    ASSERT_TRUE(buy && restore && scores) << "the scene has no shield store";
    ScratchDir dir;
    const std::string home = dir.path + "/home";
    for (const char* folder : {"Library/LocalStore", "Library/Keychain", "Documents/___a13", "Preferences"}) {
        // The mode is set in a separate step because directories are created under the current
        // umask, while permissions() sets exactly 0755.
        std::filesystem::create_directories(home + "/" + folder);
        std::filesystem::permissions(home + "/" + folder, std::filesystem::perms(0755));
    }
    {
        // The inner block closes the stream, so the taps are written out in full before the
        // process reads them.
        std::ofstream replay(dir.path + "/taps.txt");
        // Each tap well after the store's answer to the one before.
        const std::pair<int, Point> taps[] = {{30, kPlay}, {60, *buy}, {200, *restore}, {320, *scores}};
        for (const auto& [frame, p] : taps)
            replay << frame << " begin 1 " << p.x << " " << p.y << "\n"
                   << frame + 1 << " end 1 " << p.x << " " << p.y << "\n";
    }
    // The child process inherits the umask. Under 022 a file saved without an explicit mode gets
    // 0644 and is caught below. The old value is put back right after the run, before an assertion
    // can leave the test.
    const mode_t umask = ::umask(022);
    const ProcessRun run =
        runHeadless(dir,
                    "--headless --fixed-step=0.0166666667 --frames=420 --store=local --store-auto-confirm=buy "
                    "--frame-stats --bridge-log=bridge.log --input-replay=taps.txt");
    ::umask(umask);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string log = fileText(dir.path + "/bridge.log");
    EXPECT_EQ(occurrences(log, "call purchase_product.success_callback"), 1u) << log;
    EXPECT_EQ(occurrences(log, "call restore_purchases.callback"), 1u) << log;
    std::vector<std::string> files, open;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        // Folders are passed over, including those set to 0755 above. Only the modes of the files
        // are under test.
        if (!entry.is_regular_file()) continue;
        struct stat st;
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        const std::string name = entry.path().string().substr(home.size() + 1);
        files.push_back(name);
        // 077 covers the group and other bits: 0644 leaves 044 and is listed, 0600 leaves nothing.
        // The mode is printed in decimal, so 0644 appears as 420 in a failure.
        if ((st.st_mode & 077) != 0) open.push_back(name + " " + std::to_string(st.st_mode & 0777));
    }
    // Without this list a run that saved nothing would pass the check on modes.
    for (const char* saved : {"Library/LocalStore/transactions.plist", "Library/LocalStore/finished.plist",
                              "Library/Keychain/keychain.plist", "Documents/___a13/__a13.plist",
                              "Preferences/defaults.plist", "Documents/stats_1.csv"})
        EXPECT_NE(std::find(files.begin(), files.end(), saved), files.end()) << saved << " was not saved";
    EXPECT_TRUE(open.empty()) << ::testing::PrintToString(open);
}

TEST(StoreScene, WithTheStoreOffThePurchaseIsRefused) {
    const std::optional<Point> buy = serviceButtonCentre("Buy shields");
    ASSERT_TRUE(buy);
    ScratchDir dir;
    writeTaps(dir.path + "/buy.txt", *buy);
    // The same taps as in the purchase test but without the --store option, so any difference in
    // the result comes from the store being off.
    const ProcessRun run =
        runHeadless(dir, std::string(kFlags) + " --bridge-log=off.log --input-replay=buy.txt --screenshot=shot.png");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Presenter: alert 'Unable to Continue': You do not have permission to make purchases "
                              "using iTunes."),
              std::string::npos)
        << run.output;
    const std::string log = fileText(dir.path + "/off.log");
    EXPECT_EQ(log.find("call purchase_product.success_callback"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/home/Library/LocalStore/transactions.plist"));
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/shot.png", shot));
    EXPECT_EQ(countPixels(shot, *buy), 0);
}

}  // namespace
