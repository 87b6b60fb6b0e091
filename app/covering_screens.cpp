/*
 * Loads the logo, logs the covering screens' notifications and plays the launch movie over the
 * game. LaunchMovie hands its player a factory that makes an ffmpeg playback, then registers
 * itself as an overlay of the view. The view's draw calls paint the current playback, and its
 * events go to the player while the player has an overlay. The runtime, controller and view are
 * kept by reference or pointer, so they must outlive the LaunchMovie.
 */
#include "app/covering_screens.h"

#include <SDL.h>

#include "app/screenshot.h"
#include "engine/audio/audio.h"
#include "engine/renderer/renderer.h"
#include "framework/application_controller.h"
#include "framework/device_information_addon.h"
#include "framework/gc/local_gc.h"
#include "framework/media/ffmpeg_playback.h"
#include "framework/runtime/notification_center.h"
#include "framework/screens/legal_pages.h"
#include "framework/screens/web_page.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace app {

std::shared_ptr<const fw::ui::PanelImage> loadCoveringLogo(const std::string& bundleDirectory) {
    const std::string path = bundleDirectory + "/" + fw::LegalPages::kBundleName + "/img/qv_logo_top.png";
    auto image = std::make_shared<fw::ui::PanelImage>();
    std::string error;
    if (!readPng(path, image->width, image->height, image->rgba, error, 1024)) {
        platform::systemLog(("CoveringScreens: no logo: " + error).c_str());
        return nullptr;
    }
    return image;
}

void logCoveringNotifications(fw::NotificationCenter& notifications, const void* owner) {
    // The observers capture nothing, so they depend on no object's lifetime; `owner` is just the
    // key they are registered under.
    for (const char* name :
         {fw::LegalPages::kOpenedNotification, fw::LegalPages::kClosedNotification, fw::WebPage::kOpenedNotification,
          fw::WebPage::kClosedNotification, fw::MoviePlayer::kPlayStartNotification,
          fw::MoviePlayer::kPlayStopNotification, fw::gc::LocalGameCenter::kLeaderboardOpenedNotification,
          fw::gc::LocalGameCenter::kLeaderboardClosedNotification})
        notifications.addObserver(
            name, [](const fw::Notification& n) { platform::systemLog(("CoveringScreens: " + n.name).c_str()); },
            owner);
}

LaunchMovie::LaunchMovie(fw::Runtime& runtime, fw::BaseApplicationController& controller, platform::GLView& view,
                         std::function<engine::renderer::Renderer*()> renderer)
    : m_view(view), m_renderer(std::move(renderer)) {
    const fw::DeviceInformationAddon& device = fw::DeviceInformationAddon::shared();
    fw::MoviePlayer::Context context;
    context.notifications = &runtime.notifications;
    context.controller = &controller;
    context.runLoop = &runtime.runLoop;
    context.systemMajorVersion = device.systemMajorVersion();
    context.systemMinorVersion = device.systemMinorVersion();
    // Runs when the player wants a playback, so the launch options and audio output are read then
    // and not at construction.
    context.makePlayback = [&runtime] {
        fw::media::FfmpegPlayback::Options options;
        options.runLoop = &runtime.runLoop;
        options.clock = &runtime.clock;
        options.bundleDirectory = platform::bundleDirectory();
        // The sound is the clock only where time is the real one and a device
        // plays it: a fixed step, or the loopback output nothing renders, keeps
        // the movie on the shell's clock. A movie at launch comes before the
        // engine starts its audio, so the audio system starts here then.
        if (platform::launchOptions().fixedStep <= 0 && engine::Audio::getOutput() == engine::kit::Output::Default) {
            engine::Audio& audio = engine::Audio::get();
            audio.startup();
            options.sound = audio.getSystem();
        }
        return std::make_unique<fw::media::FfmpegPlayback>(options);
    };
    m_player = std::make_unique<fw::MoviePlayer>(std::move(context));
    // Comes last, since the overlay methods dereference m_player, which must exist before the view
    // can call them.
    m_view.addOverlay(this);
}

LaunchMovie::~LaunchMovie() {
    // Unregistered before the player goes, so the view cannot reach an overlay whose m_player is
    // null.
    m_view.removeOverlay(this);
    m_player.reset();
}

void LaunchMovie::play(const std::string& file) { m_player->playMovie(file, file, true); }

void LaunchMovie::draw(platform::GLView& view) {
    // The cast gives null both for no playback and for one of another kind, so either draws
    // nothing.
    auto* playback = dynamic_cast<fw::media::FfmpegPlayback*>(m_player->player());
    if (!playback || !playback->viewShown()) return;
    playback->draw(view.pixelWidth(), view.pixelHeight());
    // The movie has just drawn with GL directly, so whatever state the renderer remembers may no
    // longer hold. The renderer is asked for on each draw because there may be none yet.
    if (m_renderer)
        if (engine::renderer::Renderer* renderer = m_renderer()) renderer->forgetGLState();
}

bool LaunchMovie::takesInput() const { return m_player->hasOverlay(); }

bool LaunchMovie::handleEvent(const SDL_Event& event) {
    if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_FINGERDOWN) m_player->touchOverlay();
    // The overlay covers the game: no event reaches it while a movie shows.
    return true;
}

}  // namespace app
