#pragma once
// The application's side of the screens that cover the game: the logo the legal
// and web pages show, a log line for each of their opened and closed
// notifications, and the movie of --play-movie, played by a fw::MoviePlayer over
// ffmpeg and drawn over the game as an overlay of the view (below the presenter).

#include <functional>
#include <memory>
#include <string>

#include "framework/movie_player.h"
#include "framework/ui/presenter.h"
#include "platform/view/gl_view.h"

namespace engine::renderer {
class Renderer;
}
namespace fw {
class BaseApplicationController;
class NotificationCenter;
struct Runtime;
}  // namespace fw

namespace app {

// The legal bundle's "img/qv_logo_top.png"; null (logged) when it cannot be read.
std::shared_ptr<const fw::ui::PanelImage> loadCoveringLogo(const std::string& bundleDirectory);

// Logs "CoveringScreens: <name>" for each opened and closed notification of the
// legal pages, the web page, the movie player and the leaderboard, under `owner`.
void logCoveringNotifications(fw::NotificationCenter& notifications, const void* owner);

class LaunchMovie final : public platform::GLViewOverlay {
public:
    LaunchMovie(fw::Runtime& runtime, fw::BaseApplicationController& controller, platform::GLView& view,
                std::function<engine::renderer::Renderer*()> renderer);
    ~LaunchMovie() override;
    LaunchMovie(const LaunchMovie&) = delete;
    LaunchMovie& operator=(const LaunchMovie&) = delete;

    // Plays `file` (a path, relative ones inside the bundle, or a "file:" address), fading in and out.
    void play(const std::string& file);
    fw::MoviePlayer& player() { return *m_player; }

    void draw(platform::GLView& view) override;
    bool takesInput() const override;
    bool handleEvent(const SDL_Event& event) override;

private:
    platform::GLView& m_view;
    std::function<engine::renderer::Renderer*()> m_renderer;
    std::unique_ptr<fw::MoviePlayer> m_player;
};

}  // namespace app
