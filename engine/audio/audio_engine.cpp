// The audio system's hooks into the engine: start-up when the engine installs its
// addons, the frame step in phase 4 and, on old platforms, the output restart in
// the resume step. The callbacks look the audio system up when they run.
#include "engine/audio/audio.h"
#include "engine/foundation/events.h"
#include "engine/scene/engine.h"

namespace engine {
namespace {

constexpr int32_t kAudioPriority = 500;

void installAddons(Engine* engine) { Audio::get().attach(*engine); }

evt::Connection s_installAddons(&Engine::getOnInstallAddonsEvent, &evt::call<Engine, &installAddons>);

}  // namespace

void Audio::attach(Engine& engine) {
    startup();
    engine.addFrameCallback(
        Engine::AudioPhase, this,
        [](Engine&, float dt) {
            if (Audio* audio = getIfAny()) audio->update(dt);
        },
        kAudioPriority);
    if (m_restartOnResume)
        engine.addResumeCallback(
            this,
            [](Engine&) {
                if (Audio* audio = getIfAny()) audio->onResume();
            },
            kAudioPriority);
}

}  // namespace engine
