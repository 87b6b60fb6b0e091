// The audio system inside an engine: started by the addons event, updated in
// phase 4, and told to restart its output on resume when the platform needs it.
#include "engine/audio/audio.h"
#include "engine/audio/testing/audio_fixture.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/scene/engine.h"

namespace engine::audio::testing {
namespace {

class AudioSystemInEngine : public lua::testing::LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        previousRenderers = renderer::testing::RecordingRenderer::install();
        Audio::setOutput(kit::Output::Loopback);
    }
    void TearDown() override {
        renderer::testing::RecordingRenderer::uninstall(previousRenderers);
        LuaStateTest::TearDown();
    }
    void start(Engine& engine) {
        engine.initialize();
        engine.setScreenSize({320, 480});
        engine.created();
    }

    // Counts its updates.
    class Counting : public AudioResource {
    public:
        Counting() : AudioResource(&DefaultAudioResourceLoader::instance()) {}
        void update(float dt) override {
            ++updates;
            lastDt = dt;
        }
        void releaseKitObjects() override {}
        int updates = 0;
        float lastDt = 0;
    };

    engine::testing::ManualClock clock;
    std::pair<renderer::RendererFactory, renderer::RendererFactory> previousRenderers;
};

TEST_F(AudioSystemInEngine, StartsFromTheAddonsEventAndUpdatesInPhaseFour) {
    EXPECT_EQ(Audio::getIfAny(), nullptr);
    Engine engine;
    start(engine);
    ASSERT_TRUE(Audio::getIfAny());
    kit::System* system = Audio::get().getSystem();
    ASSERT_TRUE(system);
    EXPECT_EQ(system->getOutput(), kit::Output::Loopback);
    EXPECT_TRUE(Audio::get().getMasterGroup());

    auto counting = std::make_shared<Counting>();
    Audio::get().adopt(counting, "counting");
    // After phase 4's own callbacks of lower priority, before those of higher.
    std::vector<std::string> order;
    engine.addFrameCallback(
        Engine::AudioPhase, &order, [&](Engine&, float) { order.push_back("before"); }, 499);
    engine.addFrameCallback(
        Engine::AudioPhase, &order,
        [&, counting](Engine&, float) { order.push_back(counting->updates == 1 ? "after audio" : "before audio"); },
        501);
    clock.advance(0.016);
    engine.update();
    EXPECT_EQ(counting->updates, 1);
    EXPECT_EQ(order, (std::vector<std::string>{"before", "after audio"}));

    // No resume step without an old platform.
    engine.suspend();
    engine.resume();
    EXPECT_EQ(Audio::get().getOutputRestarts(), 0);
    engine.destroy();

    // The engine's destroy is followed by the audio system's shutdown; a later
    // engine in the process starts it again.
    Audio::shutdown();
    Engine later;
    start(later);
    ASSERT_TRUE(Audio::getIfAny());
    EXPECT_NE(Audio::get().getSystem(), nullptr);
    later.destroy();
}

TEST_F(AudioSystemInEngine, OldPlatformsRestartTheOutputOnResume) {
    DeviceInfo::instance().set("platform.version.major", 3);
    Engine engine;
    start(engine);
    ASSERT_TRUE(Audio::get().wantsRestartOnResume());
    engine.suspend();
    engine.resume();
    EXPECT_EQ(Audio::get().getOutputRestarts(), 1);
    // An engine that outlives the audio system calls nothing stale.
    Audio::shutdown();
    clock.advance(0.016);
    engine.update();
    engine.suspend();
    engine.resume();
    EXPECT_EQ(Audio::getIfAny(), nullptr);
    engine.destroy();
}

}  // namespace
}  // namespace engine::audio::testing
