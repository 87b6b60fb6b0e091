// The presenter's pictures on headless ES 1.1 and ES 2.0 contexts against
// checked-in PNGs (a three-button alert, the activity overlay, the mail sheet, the
// legal page of two products, the web page's panel without a browser, the house
// ads' banner strip and card, and a list with pictures);
// the engine's frame after the overlay is the frame of a scene never overlaid;
// and with the view's frames stopped the presenter draws the game's last frame
// under its own content, with no engine frame run.
//
// To regenerate the pictures after an intended change:
//   ENGINE_PRESENTER_UPDATE_GOLDEN=1 build/asan/framework/imgui/presenter_pixels_tests
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "engine/images/image.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/opengl/tests/pipeline_pixels_fixture.h"
#include "framework/ads/ad_runtime.h"
#include "framework/ads/ad_wrappers.h"
#include "framework/ads/house_ad_client.h"
#include "framework/factory/ad_layer_drawing.h"
#include "framework/gc/local_gc.h"
#include "framework/imgui/imgui_presenter.h"
#include "framework/runtime/notification_center.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/screens/legal_pages.h"
#include "framework/screens/web_page.h"
#include "framework/xdg/url_opener.h"
#include "framework/xdg/xdg_mail_composer.h"
#include "platform/device/launch_options.h"
#include "platform/view/gl_view.h"

namespace fw::ui {
namespace {

using namespace engine::pixel_scene;
using engine::gl::testing::Pixels;

// Same size; at most 8 levels apart per channel on at least 99.5% of the pixels.
void expectMatchesGolden(const Pixels& actual, const std::string& name) {
    const std::string golden = std::string(ENGINE_PRESENTER_GOLDEN_DIR) + "/" + name + ".png";
    auto write = [&](const std::string& path) {
        std::vector<uint8_t> rgb;
        for (size_t i = 0; i < actual.rgba.size(); i += 4) rgb.insert(rgb.end(), &actual.rgba[i], &actual.rgba[i] + 3);
        engine::testing::PngSpec spec;
        spec.width = actual.width;
        spec.height = actual.height;
        spec.colorType = 2;  // PNG_COLOR_TYPE_RGB
        const std::vector<uint8_t> png = engine::testing::encodePng(spec, rgb);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    };
    if (std::getenv("ENGINE_PRESENTER_UPDATE_GOLDEN")) write(golden);
    std::ifstream in(golden, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    engine::Image expected;
    ASSERT_TRUE(expected.load_png(reinterpret_cast<const uint8_t*>(data.data()), data.size(), false)) << golden;
    ASSERT_EQ(expected.getBitsPerPixel(), 24u) << golden;
    ASSERT_EQ(expected.getSize().x, actual.width) << golden;
    ASSERT_EQ(expected.getSize().y, actual.height) << golden;
    int differing = 0;
    for (int y = 0; y < actual.height; ++y) {
        // Image rows count from the bottom, the read-back ones from the top.
        const uint8_t* row = expected.getRow(actual.height - 1 - y);
        for (int x = 0; x < actual.width; ++x) {
            const uint8_t* p = actual.at(x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(p[c]) - int(row[x * 3 + c])) > 8) {
                    ++differing;
                    break;
                }
        }
    }
    const int allowed = actual.width * actual.height / 200;
    if (differing > allowed) write(::testing::TempDir() + name + "_actual.png");
    EXPECT_LE(differing, allowed) << name << ": " << differing << " pixels differ; actual written to "
                                  << ::testing::TempDir() << name << "_actual.png";
}

class PresenterPixels : public PipelinePixelsFixture {
protected:
    void SetUp() override {
        PipelinePixelsFixture::SetUp();
        if (IsSkipped()) return;
        ImGuiPresenter::Options options;
        options.clock = &clock;
        options.fontPath = ENGINE_PRESENTER_FONT;
        options.renderer = [this] { return renderer.get(); };
        presenter = std::make_unique<ImGuiPresenter>(std::move(options));
    }
    void TearDown() override {
        presenter.reset();
        PipelinePixelsFixture::TearDown();
    }

    // The overlay over a frame cleared to slate blue, two frames so that every
    // window has settled, read back.
    Pixels overCleared(float pixelsPerPoint = 1.0f) {
        for (int i = 0; i < 2; ++i) {
            ENGINE_GL(glViewport, 0, 0, kSize, kSize);
            ENGINE_GL(glClearColor, 0.25f, 0.35f, 0.5f, 1);
            ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
            presenter->drawFrame(kSize, kSize, pixelsPerPoint);
        }
        EXPECT_EQ(takeGLErrors(), "");
        return readPixels(0, 0, kSize, kSize);
    }
    std::string suffix() const { return apiVersion() == 1 ? "_es1" : "_es2"; }

    VirtualShellClock clock;
    std::unique_ptr<ImGuiPresenter> presenter;
};
ENGINE_GL_INSTANTIATE(PresenterPixels);

TEST_P(PresenterPixels, AThreeButtonAlert) {
    presenter->showAlert(
        {"Restore Purchases", "Your purchases were restored.\nThank you!", "Cancel", {"Again", "Done"}});
    expectMatchesGolden(overCleared(), "alert" + suffix());
}

TEST_P(PresenterPixels, TheActivityOverlay) {
    presenter->showActivity("Communicating with the store...", false);
    expectMatchesGolden(overCleared(), "activity" + suffix());
}

TEST_P(PresenterPixels, TheMailSheet) {
    MailMessage message;
    message.toRecipients = {"friend@example.com"};
    message.subject = "My score";
    message.body = "I scored 1200 points!\nCan you beat it?";
    message.attachments.push_back({{1, 2, 3}, "image/jpeg", "Attachment.jpg"});
    presenter->showSheet({"New Mail", XdgMailComposer::previewRows(message), {"Cancel", "Open in Mail Program"}});
    expectMatchesGolden(overCleared(), "mail_sheet" + suffix());
}

// A list panel as the more-games catalogue shows it: a row with its picture and
// the "new" badge, and a row whose picture failed (its name alone).
TEST_P(PresenterPixels, CatalogueViewsListWithAPictureAFailedRowAndABadge) {
    auto solid = [](int width, int height, uint8_t r, uint8_t g, uint8_t b) {
        auto image = std::make_shared<PanelImage>();
        image->width = width;
        image->height = height;
        for (int i = 0; i < width * height; ++i) image->rgba.insert(image->rgba.end(), {r, g, b, 255});
        return image;
    };
    const std::shared_ptr<const PanelImage> picture = solid(300, 100, 52, 110, 220);
    const std::shared_ptr<const PanelImage> badge = solid(40, 16, 214, 32, 58);
    Panel panel;
    panel.title = "More games";
    panel.placement = Panel::Placement::Centered;
    panel.size = {240, 250};
    panel.buttons = {"All", "Free", "Paid"};
    panel.rowHeight = 60;
    panel.rowMargin = 10;
    panel.rows = [picture, badge] {
        std::vector<PanelRow> rows(2);
        rows[0].image = picture;
        rows[0].badge = badge;
        rows[1].title = "Tidal Tiles";
        return rows;
    };
    presenter->showPanel(std::move(panel));
    expectMatchesGolden(overCleared(), "catalogue_list" + suffix());
}

// The house client's pictures, through the ad wrappers: a banner strip at the
// bottom centre of a 320-point square, and an interstitial card over the dimmed
// frame in a 480-point square.
struct HouseAds {
    explicit HouseAds(VirtualShellClock& clock, Presenter* presenter) : clock(clock), presenter(presenter) {}
    void fill() {
        clock.advance(ads::HouseAdClient::kFillDelay);
        loop.runDueTimers();
    }
    VirtualShellClock& clock;
    Presenter* presenter;
    RunLoop loop{clock};
    NotificationCenter notifications;
    ads::AdRuntime runtime{clock, loop, notifications};
    ads::HouseAdClient client{
        loop,
        clock,
        presenter,
        {{"Shields up!", "A shield takes one hit for you.", 0xD4542A, ads::HouseCard::Action::None}},
        false};
};

TEST_P(PresenterPixels, HouseAdClientBannerAtTheBottomCentre) {
    HouseAds house(clock, presenter.get());
    ads::AdLayer layer({320, 320});
    ads::BannerAd banner(house.runtime, house.client, "pub", "zone", nullptr, {}, layer, std::nullopt, std::nullopt, -1,
                         ads::kBannerBottomCenter);
    banner.showWithCallback(nullptr, nullptr, 0);
    house.fill();
    ASSERT_EQ(banner.getView()->frame, (Rect{0, 270, 320, 50}));
    presenter->setBackdrop([&layer] { ads::drawAdLayer(layer); });
    expectMatchesGolden(overCleared(kSize / 320.0f), "house_banner" + suffix());
    presenter->setBackdrop({});
}

TEST_P(PresenterPixels, HouseAdClientInterstitialCard) {
    std::vector<int> states;
    HouseAds house(clock, presenter.get());
    ads::InterstitialAd ad(house.runtime, house.client, "pub", "zone", nullptr, {});
    house.fill();
    ad.showWithCallback([&states](int state, const std::string&) { states.push_back(state); }, nullptr, 0);
    ASSERT_EQ(states, std::vector<int>{0});
    expectMatchesGolden(overCleared(kSize / 480.0f), "house_card" + suffix());
}

// The legal page of two products, modal, and the web page's panel with no browser.
class LegalPagesPixels : public PresenterPixels {};
ENGINE_GL_INSTANTIATE(LegalPagesPixels);

TEST_P(LegalPagesPixels, TwoProductsModal) {
    const std::string bundle = ::testing::TempDir() + "legal_pixels_" + std::to_string(::getpid());
    ::mkdir(bundle.c_str(), 0700);
    std::ofstream(bundle + "/legal.json") << R"({
        "Alpha": {"title": "Alpha Library", "license": "Permission is granted to use Alpha freely.",
                  "home": "https://alpha.example/"},
        "Beta": {"title": "Beta Toolkit", "license": "Beta comes with no warranty of any kind.", "home": ""}})";
    CoveringScreens screens;
    screens.presenter = presenter.get();
    auto logo = std::make_shared<PanelImage>();
    logo->width = 24;
    logo->height = 12;
    logo->rgba.assign(size_t(24) * 12 * 4, 0);
    for (size_t i = 0; i < logo->rgba.size(); i += 4)
        logo->rgba[i] = 240, logo->rgba[i + 1] = 128, logo->rgba[i + 3] = 255;
    screens.logo = logo;
    auto pages = std::make_shared<LegalPages>(screens, bundle);
    pages->presentModally(kOrientationPortrait, {"Beta", "Alpha"}, false);
    expectMatchesGolden(overCleared(), "legal_two_products" + suffix());
    std::remove((bundle + "/legal.json").c_str());
    ::rmdir(bundle.c_str());
}

// A panel's text is a whole document: the legal page of 26 licences, 282 KB in
// all, scrolled to its end shows the last licence, drawn where a short page with
// the same end draws it (the text's own pixels, not a share of the picture).
class PanelTextBound : public PresenterPixels {
protected:
    struct Shown {
        Pixels pixels;
        Rect box;
    };
    // The page of `products` from `json`, scrolled by the wheel as far as it goes.
    Shown legalPageAtItsEnd(const std::string& json, const std::vector<std::string>& products) {
        const std::string bundle = ::testing::TempDir() + "legal_bound_" + std::to_string(::getpid());
        std::filesystem::create_directories(bundle);
        std::ofstream(bundle + "/legal.json") << json;
        CoveringScreens screens;
        screens.presenter = presenter.get();
        auto pages = std::make_shared<LegalPages>(screens, bundle);
        pages->presentModally(kOrientationPortrait, products, false);
        const PanelId id = pages->page()->panelId();
        overCleared();
        Shown shown;
        shown.box = presenter->panelRect(id).value_or(Rect{});
        presenter->input().pointerMoved(shown.box.x + shown.box.width / 2, shown.box.y + shown.box.height - 30);
        presenter->input().wheel(-1e7f);
        overCleared();
        shown.pixels = overCleared();
        presenter->closePanel(id);
        std::filesystem::remove_all(bundle);
        return shown;
    }
};
ENGINE_GL_INSTANTIATE(PanelTextBound);

TEST_P(PanelTextBound, TheLastOfTwentySixLicencesIsDrawnAtTheEndOfTheLegalPage) {
    const std::string last = R"("Zeta": {"title": "Zeta Engine", "license": "Zeta Engine is free to use."})";
    std::vector<std::string> products;
    std::string json = "{";
    for (int n = 1; n <= 25; ++n) {
        const std::string name = "Lib" + std::to_string(100 + n);
        std::string licence;
        for (int line = 0; licence.size() < 11200; ++line)
            licence += "Licence " + std::to_string(n) + " clause " + std::to_string(line) +
                       ": permission to use, copy and share this software is granted.\\n";
        json += "\"" + name + "\": {\"title\": \"" + name + " Library\", \"license\": \"" + licence + "\"},";
        products.push_back(name);
    }
    json += last + "}";
    products.push_back("Zeta");
    ASSERT_GT(json.size(), 280000u);
    const Shown full = legalPageAtItsEnd(json, products);

    // The same end after 3 KB of text.
    std::string filler;
    while (filler.size() < 3000) filler += "A short page that still scrolls.\\n";
    const Shown reference = legalPageAtItsEnd(
        R"({"Filler": {"title": "Filler", "license": ")" + filler + "\"}, " + last + "}", {"Filler", "Zeta"});
    ASSERT_EQ(full.box, reference.box);
    ASSERT_GT(full.box.height, 100);

    // The last licence's three lines above the text's bottom, left of the scroll bar.
    const Rect& box = full.box;
    const int left = static_cast<int>(box.x) + 16, right = static_cast<int>(box.x + box.width) - 16 - 10;
    const int bottom = static_cast<int>(box.y + box.height) - 8, top = bottom - 48;
    int inked = 0, differing = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const uint8_t* a = full.pixels.at(x, y);
            const uint8_t* b = reference.pixels.at(x, y);
            inked += b[0] < 128;
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a[c]) - int(b[c])) > 8) {
                    ++differing;
                    break;
                }
        }
    EXPECT_GT(inked, 100) << "no text in the probed band of the short page";
    EXPECT_EQ(differing, 0) << "the end of the legal page is not the last licence";
}

class InAppWebPagePixels : public PresenterPixels {};
ENGINE_GL_INSTANTIATE(InAppWebPagePixels);

TEST_P(InAppWebPagePixels, NoBrowserPanel) {
    UrlOpener refusing;
    CoveringScreens screens;
    screens.presenter = presenter.get();
    screens.urlOpener = &refusing;
    auto page = std::make_shared<WebPage>(screens, [](const std::string&) { return true; });
    page->presentModally(kOrientationPortrait, "https://example.com/privacy", false);
    expectMatchesGolden(overCleared(), "web_page_no_browser" + suffix());
}

// The local leaderboard service's screen: three players, best first, the local
// one's row highlighted.
class LeaderboardScreenPixels : public PresenterPixels {};
ENGINE_GL_INSTANTIATE(LeaderboardScreenPixels);

TEST_P(LeaderboardScreenPixels, ThreeRowsWithTheLocalPlayerHighlighted) {
    const std::string path = ::testing::TempDir() + "leaderboard_pixels" + suffix() + ".plist";
    std::filesystem::remove(path);
    RunLoop loop(clock);
    {
        gc::LocalGameCenter service(loop, clock, presenter.get(), {path, "carol", "INSTALL", {"classic"}});
        for (const auto& [name, score] : {std::pair<const char*, int>{"alice", 300}, {"bob", 120}, {"carol", 200}}) {
            service.switchProfile(name);
            service.reportScore("classic", score, nullptr);
        }
        service.presentLeaderboard("classic", [] {});
        expectMatchesGolden(overCleared(), "leaderboard" + suffix());
        service.dismissScreen();
    }
    loop.shutdown();
    std::filesystem::remove(path);
}

// The engine's renderer caches GL state across frames; the overlay between two of
// its frames must leave nothing it would trust stale.
TEST_P(PresenterPixels, TheEnginesNextFrameIsAsIfNoOverlayHadBeen) {
    auto sceneFrame = [this] {
        scene.clear();
        scene.add("default_opaque", -64, 64, 64, 64, {1, 0, 0, 1});
        scene.add("default_transparent", 64, -64, 64, 64, {0, 1, 0, 0.5f});
        return draw({0, 0, 1, 1});
    };
    const Pixels plain = sceneFrame();
    presenter->showAlert({"Over", "the scene", "OK", {"Other"}});
    presenter->showActivity("Busy", false);
    for (int i = 0; i < 2; ++i) {
        sceneFrame();
        presenter->drawFrame(kSize, kSize, 1.0f);
    }
    presenter->removeAllActivities();
    presenter.reset();
    const Pixels after = sceneFrame();
    EXPECT_TRUE(engine::gl::testing::imagesMatch(after, plain, 0, "presenter_after" + suffix()));
}

// The game: clears to green and counts its frames and its after-present steps
// (which run on the view's present thread).
struct GreenGame : platform::GLViewDelegate {
    explicit GreenGame(bool redraws) : redraws(redraws) {}
    void renderFrame(platform::GLView& view, double) override {
        drawGreen(view);
        ++frames;
    }
    bool implementsOnPresentRenderbuffer() const override { return true; }
    void onPresentRenderbuffer() override { ++afterPresents; }
    bool implementsRedrawLastFrame() const override { return redraws; }
    bool redrawLastFrame(platform::GLView& view) override {
        drawGreen(view);
        ++redrawn;
        return true;
    }
    static void drawGreen(platform::GLView& view) {
        ENGINE_GL(glViewport, 0, 0, view.pixelWidth(), view.pixelHeight());
        ENGINE_GL(glClearColor, 0, 1, 0, 1);
        ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
    }
    const bool redraws;
    int frames = 0;
    int redrawn = 0;
    std::atomic<int> afterPresents{0};
};

// On a view of its own, so with a context of its own: one version per process.
class PresenterPixelsFramesStopped : public ::testing::TestWithParam<int> {};
ENGINE_GL_INSTANTIATE(PresenterPixelsFramesStopped);

TEST_P(PresenterPixelsFramesStopped, TheLastGameFrameIsDrawnUnderTheAlertAndNoEngineFrameRuns) {
    {
        const int version = GetParam();
        platform::LaunchOptions launch;
        launch.headless = true;
        launch.glesVersion = version;
        launch.displayWidth = 200;
        launch.displayHeight = 300;
        // Kept to the end of the process: closing the EGL display unloads the
        // driver, whose allocations would read as leaks.
        static std::map<int, platform::GLView*> views;
        platform::GLView*& kept = views[version];
        if (!kept) {
            kept = new platform::GLView;
            if (!kept->open(launch)) GTEST_SKIP() << kept->error();
        }
        platform::GLView& view = *kept;
        engine::gl::Functions functions;
        ASSERT_TRUE(engine::gl::loadFunctions(functions));
        const engine::gl::Functions* previous = engine::gl::setFunctions(&functions);
        // A game that can draw its last frame again is asked to once its frames
        // stop; one that cannot has each frame copied as it is drawn.
        for (const bool redraws : {false, true}) {
            SCOPED_TRACE(redraws ? "a game that draws its last frame again" : "a game whose frames are copied");
            TestShellClock clock;
            RunLoop loop(clock);
            GreenGame game(redraws);
            view.pushDelegate(&game);
            ImGuiPresenter::Options options;
            options.view = &view;
            options.runLoop = &loop;
            options.clock = &clock;
            options.fontPath = ENGINE_PRESENTER_FONT;
            ImGuiPresenter presenter(std::move(options));
            view.addOverlay(&presenter);
            // One game frame, then the frames stop.
            view.startAnimation();
            view.drawView();
            view.stopAnimation();
            EXPECT_EQ(presenter.keptGameFrames(), redraws ? 0u : 1u) << "a game frame with nothing over it";
            const int gameFrames = game.frames;
            const int afterPresents = game.afterPresents;
            EXPECT_EQ(afterPresents, 1) << "the game frame's after-present step";

            // A panel that does not dim: the game's frame shows around it.
            Panel panel;
            panel.title = "Panel";
            panel.placement = Panel::Placement::Centered;
            panel.size = {100, 80};
            panel.dimsBackground = false;
            const PanelId id = presenter.showPanel(panel);
            clock.advance(ImGuiPresenter::kOwnFramePeriod);
            loop.runDueTimers();
            ASSERT_EQ(presenter.ownFramesDrawn(), 1u);
            std::vector<uint8_t> rgba;
            ASSERT_TRUE(view.readPixels(rgba));
            auto pixel = [&](int x, int y) { return rgba.data() + (static_cast<size_t>(y) * 200 + x) * 4; };
            EXPECT_EQ(pixel(5, 5)[0], 0);
            EXPECT_EQ(pixel(5, 5)[1], 255) << "the game's last frame is not under the panel";
            EXPECT_EQ(game.redrawn, redraws ? 1 : 0);

            presenter.showAlert({"Paused", "", "OK", {}});
            clock.advance(ImGuiPresenter::kOwnFramePeriod);
            loop.runDueTimers();
            ASSERT_EQ(presenter.ownFramesDrawn(), 2u);
            ASSERT_TRUE(view.readPixels(rgba));
            EXPECT_NEAR(pixel(5, 5)[1], 153, 3) << "the game's frame under the alert's dim";
            EXPECT_GT(pixel(100, 150)[0], 200) << "no alert box in the middle";
            EXPECT_EQ(game.frames, gameFrames) << "an engine frame ran";
            EXPECT_EQ(game.afterPresents, afterPresents) << "the engine's after-present step ran";
            EXPECT_EQ(game.redrawn, redraws ? 1 : 0) << "the frame drawn again once is kept";
            EXPECT_EQ(presenter.keptGameFrames(), 1u);

            // Once all is gone one more frame shows the bare game, then they stop.
            presenter.closePanel(id);
            presenter.showAlert({}, {});
            // Enter, pressed and released over the frames of its own, answers both alerts.
            for (int i = 0; i < 20 && presenter.isShowingAnything(); ++i) {
                presenter.input().key(SDLK_RETURN, i % 2 == 0);
                clock.advance(ImGuiPresenter::kOwnFramePeriod);
                loop.runDueTimers();
            }
            EXPECT_FALSE(presenter.isShowingAnything());
            const uint64_t drawn = presenter.ownFramesDrawn();
            for (int i = 0; i < 3; ++i) {
                clock.advance(ImGuiPresenter::kOwnFramePeriod);
                loop.runDueTimers();
            }
            EXPECT_LE(presenter.ownFramesDrawn(), drawn + 1);
            ASSERT_TRUE(view.readPixels(rgba));
            EXPECT_EQ(pixel(100, 150)[1], 255) << "the last own frame left the alert on the screen";
            EXPECT_EQ(game.frames, gameFrames);
            view.removeOverlay(&presenter);
            view.popDelegate();
        }
        engine::gl::setFunctions(previous);
    }
}

}  // namespace
}  // namespace fw::ui
