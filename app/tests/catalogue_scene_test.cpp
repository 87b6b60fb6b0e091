// The more-games catalogue in the sample scene: kirvolt taps "More games" against
// tools/thornvex-dev-service serving a catalogue from a directory, both run as
// processes; the cache in the home, the list with its "new" badge over the paused
// scene, one download a day, and the bundle's catalogue when no host answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/catalogue_setup.h"
#include "app/tests/kirvolt_process.h"
#include "tools/sample_pictures.h"

namespace {

using namespace kirvolt_test;

// At 1/60 s a step the 240 frames make 4 s. The replay and screenshot names are relative: the
// tests write taps.txt in the scratch directory and look for shot.png there.
constexpr const char* kRun =
    "--headless --fixed-step=0.0166666667 --frames=240 --input-replay=taps.txt --screenshot=shot.png";

void writeTap(const std::string& path, const Point& at) {
    std::ofstream replay(path);
    // Frame 120 is 2 s in, halfway, so the list has the remaining two seconds to open before the
    // screenshot.
    replay << "120 begin 1 " << at.x << " " << at.y << "\n121 end 1 " << at.x << " " << at.y << "\n";
}

// Pixels of `colour` (each channel within 6): the badge's red, a list picture's colour.
int pixelsOf(const Picture& shot, const sample_pictures::Rgb& colour) {
    int n = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const uint8_t* p = shot.at(x, y);
            // A channel of 200 matches 194 to 206; all three channels have to match for the pixel
            // to count.
            if (std::abs(p[0] - colour.r) <= 6 && std::abs(p[1] - colour.g) <= 6 && std::abs(p[2] - colour.b) <= 6) ++n;
        }
    return n;
}

// The answer is a reference into the table, so the loop has to go by reference too: a copied
// element would be gone on return.
const sample_pictures::Rgb& colourOf(const char* name) {
    for (const auto& picture : sample_pictures::kCataloguePictures)
        if (std::string(picture.name) == name) return picture.colour;
    // An unlisted name gets the first picture's colour instead of a failure, so callers must spell
    // names as the table does.
    return sample_pictures::kCataloguePictures[0].colour;
}

// The host's catalogue: the bundle's games, their pictures renamed so that the
// bundle's own copies do not stand in for them.
void writeServedCatalogue(const std::string& directory, const std::string& base) {
    std::filesystem::create_directories(directory);
    std::string catalogue =
        fileText(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/QVQuorvaneLibrary_required.bundle/QuorvaneLibrary.plist");
    const std::string placeholder = "https://services.invalid";
    // Only the first occurrence is replaced. A plist without the placeholder makes find answer
    // npos, and replace then throws std::out_of_range.
    catalogue.replace(catalogue.find(placeholder), placeholder.size(), base);
    // The "<" limits matches to names that end an element's text. "_hosted.png" has 11 characters,
    // so the search resumes at + 12, just past the "<"; resuming at the same place would find the
    // new ".png<" at + 7 and never end. With "a.png<" the match is at 1 and the next search starts
    // at 13.
    for (size_t at = catalogue.find(".png<"); at != std::string::npos; at = catalogue.find(".png<", at + 12))
        catalogue.replace(at, 4, "_hosted.png");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // run asks for it.
    std::ofstream(directory + "/latest.plist") << catalogue;
    // copy_file throws when its target exists, so the directory has to be a fresh one.
    for (const char* name : {"skyline_hopper", "tidal_tiles"})
        std::filesystem::copy_file(
            std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/QVQuorvaneLibrary_optional.bundle/games/" + name + ".png",
            directory + "/" + name + "_hosted.png");
}

TEST(CatalogueScene, TheHostIsTheFlagsElseTheSettingsElseTheDefault) {
    const struct {
        const char* flag;
        const char* settings;
        const char* base;
    } rows[] = {
        {"", "", app::kDefaultCatalogueBase},
        {"https://flag.example/", "https://settings.example", "https://flag.example"},
        {"", "https://settings.example:8443", "https://settings.example:8443"},
        {"http://plain.example", "", app::kDefaultCatalogueBase},
        {"https://x.example/?q=1", "", app::kDefaultCatalogueBase},
    };
    // A trailing slash is cut and a port is kept. Plain http or a query string rules a flag out;
    // the rows show that only with empty settings, where the default answers.
    for (const auto& row : rows)
        EXPECT_EQ(app::catalogueBase(row.flag, row.settings), row.base) << row.flag << row.settings;
}

TEST(CatalogueScene, MoreGamesListsTheHostsCatalogueOverThePausedSceneAndDownloadsOnceADay) {
    const std::optional<Point> button = serviceButtonCentre("More games");
    ASSERT_TRUE(button) << "the scene has no \"More games\" button";
    ScratchDir dir;
    // The service starts before its directory is filled, because the catalogue has to carry the
    // service's own base URL.
    DevService service(dir.path + "/certs", dir.path + "/service.log", {"--catalogue=" + dir.path + "/served"});
    ASSERT_TRUE(service.running()) << fileText(dir.path + "/service.log");
    writeServedCatalogue(dir.path + "/served", service.baseUrl());
    writeTap(dir.path + "/taps.txt", *button);
    const std::string flags = std::string(kRun) + " --catalogue-base=" + service.baseUrl() + " --ws-ca=" + dir.path +
                              "/certs/ca.pem --bridge-log=bridge.log";

    const ProcessRun first = runHeadless(dir, flags);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(fileText(dir.path + "/bridge.log").find("event more_games"), std::string::npos)
        << fileText(dir.path + "/bridge.log");
    // Kept as the baseline for the second run, which has to leave the log exactly as it is here.
    const std::string requests = service.requests();
    EXPECT_EQ(occurrences(requests, "GET /quorvanelibrary2/latest.plist -> 200"), 1u) << requests;
    const std::string cache = dir.path + "/home/Library/Caches/QuorvaneLibrary/";
    // The served copy differs from the bundle's in host and picture names, so equality shows the
    // cache came from the download.
    EXPECT_EQ(fileText(cache + "latest.plist"), fileText(dir.path + "/served/latest.plist"));
    for (const char* listed : {"skyline_hopper_hosted.png", "tidal_tiles_hosted.png"}) {
        const std::string cached = fileText(cache + listed);
        // Two empty texts would compare equal as well, hence the check that the cached picture has
        // content.
        EXPECT_TRUE(!cached.empty() && cached == fileText(dir.path + "/served/" + listed)) << listed << "\n"
                                                                                           << requests;
    }
    EXPECT_FALSE(std::filesystem::exists(cache + "arcade_walls_hosted.png")) << "the running game is not listed";
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/shot.png", shot));
    // The counts are floors, not exact areas: 2000 pixels is a patch of 50 by 40.
    EXPECT_GT(pixelsOf(shot, sample_pictures::kCataloguePlaque), 200) << "no \"new\" badge on the list";
    EXPECT_GT(pixelsOf(shot, colourOf("skyline_hopper")), 2000) << "no list picture";

    // The same virtual day: nothing is downloaded, everything comes from the cache.
    const ProcessRun second = runHeadless(dir, flags);
    ASSERT_EQ(second.status, 0) << second.output;
    // The whole log is compared, so a repeated picture request would show as much as a repeated
    // catalogue.
    EXPECT_EQ(service.requests(), requests);
}

TEST(CatalogueScene, WithoutAHostTheListShowsTheBundlesCatalogue) {
    const std::optional<Point> button = serviceButtonCentre("More games");
    ASSERT_TRUE(button);
    ScratchDir dir;
    writeTap(dir.path + "/taps.txt", *button);
    const ProcessRun run = runHeadless(dir, kRun);
    ASSERT_EQ(run.status, 0) << run.output;
    // With no download the bundle's plist lands in the cache unchanged, placeholder host included.
    EXPECT_EQ(
        fileText(dir.path + "/home/Library/Caches/QuorvaneLibrary/latest.plist"),
        fileText(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/QVQuorvaneLibrary_required.bundle/QuorvaneLibrary.plist"));
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/shot.png", shot));
    EXPECT_GT(pixelsOf(shot, sample_pictures::kCataloguePlaque), 200);
    EXPECT_GT(pixelsOf(shot, colourOf("skyline_hopper")), 2000);
    EXPECT_GT(pixelsOf(shot, colourOf("tidal_tiles")), 2000);
    // Zero is exact: a single pixel near this colour fails. The run is a phone's because kRun has
    // no --tablet.
    EXPECT_EQ(pixelsOf(shot, colourOf("comet_courier")), 0) << "a tablet-only game on a phone";
}

}  // namespace
