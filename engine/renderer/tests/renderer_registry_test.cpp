/*
 * Checks how createRenderer picks a registered factory by the major OpenGL ES version in
 * DeviceInfo, and what RecordingRenderer keeps of the batches it is given. The registry is shared
 * by the whole process, so the fixture empties both entries before a test and puts the old
 * factories back afterwards. Tests register small renderers whose name tells which entry was used.
 */
#include <gtest/gtest.h>

#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/renderer.h"
#include "engine/renderer/testing/recording_renderer.h"

namespace engine::renderer {
namespace {

using testing::RecordingRenderer;

// A renderer that says which version it was registered for.
template <int Version>
class VersionRenderer : public RecordingRenderer {
public:
    std::string getName() const override { return "version " + std::to_string(Version); }
    static std::unique_ptr<Renderer> make() { return std::make_unique<VersionRenderer>(); }
};

// registerRenderer returns the factory it replaces, so registering null both clears an entry and
// yields the value to restore later.
class RendererRegistryTest : public ::testing::Test {
protected:
    // The test leaves the registry as it found it.
    void SetUp() override { saved = {registerRenderer(1, nullptr), registerRenderer(2, nullptr)}; }
    void TearDown() override {
        registerRenderer(1, saved.first);
        registerRenderer(2, saved.second);
    }
    std::pair<RendererFactory, RendererFactory> saved;
    engine::testing::LogCapture log;
};

// With no version set, the lookup is for version 1. An entry for version 1 alone does not serve a
// version 2 device.
TEST_F(RendererRegistryTest, NoRegisteredRendererGivesNullWithALogLine) {
    EXPECT_EQ(createRenderer(), nullptr);
    EXPECT_TRUE(log.contains("createRenderer - ERROR - no renderer registered for OpenGL ES major version 1"));
    registerRenderer(1, &VersionRenderer<1>::make);
    DeviceInfo::instance().set("opengl.version.major", 2);
    EXPECT_EQ(createRenderer(), nullptr) << "version 2 does not fall back to the fixed-function renderer";
    EXPECT_TRUE(log.contains("major version 2"));
}

TEST_F(RendererRegistryTest, ChoosesByMajorVersion) {
    registerRenderer(1, &VersionRenderer<1>::make);
    // Returns null because SetUp cleared the entry.
    EXPECT_EQ(registerRenderer(2, &VersionRenderer<2>::make), nullptr);
    struct Case {
        std::optional<int> major;
        const char* expected;
    };
    // An unset version, 0 and 1 lead to the first entry, 2 and 3 to the second.
    for (const Case& c : {Case{std::nullopt, "version 1"}, Case{1, "version 1"}, Case{0, "version 1"},
                          Case{2, "version 2"}, Case{3, "version 2"}}) {
        // Drops the version set by the previous round; otherwise the case without a version could
        // see an old one.
        DeviceInfo::destroyInstance();
        if (c.major) DeviceInfo::instance().set("opengl.version.major", *c.major);
        auto renderer = createRenderer();
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(renderer->getName(), c.expected) << c.major.value_or(-1);
    }
}

TEST_F(RendererRegistryTest, RecordingRendererKeepsEveryBatch) {
    const auto previous = RecordingRenderer::install();
    auto renderer = createRenderer();
    // The factory is needed only for creation, so the registry can be restored while the renderer
    // lives on.
    RecordingRenderer::uninstall(previous);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->getName(), "RecordingRenderer");
    ASSERT_EQ(RecordingRenderer::current(), renderer.get());
    renderer->setClearColor({0, 0, 0, 1});
    EXPECT_EQ(RecordingRenderer::current()->clearColor, (Color<float>{0, 0, 0, 1}));

    auto batch = renderer->createRenderBatch();
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->size(), 16384u);
    batch->clearIfNothingDrawn = true;
    batch->pushViewport(0, 0, 4, 4);
    renderer->render(*batch);
    // Empties the batch for the second frame. The first frame still has its 20 bytes below, so a
    // recorded frame holds its own copy.
    batch->reset();
    renderer->render(*batch);
    // Refers into the renderer, so it must not be used after renderer.reset().
    const auto& frames = RecordingRenderer::current()->frames;
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes.size(), 20u);
    EXPECT_TRUE(frames[0].clearIfNothingDrawn);
    EXPECT_TRUE(frames[1].bytes.empty());
    renderer.reset();
    // current() follows the renderer's lifetime and becomes null once it is destroyed.
    EXPECT_EQ(RecordingRenderer::current(), nullptr);
}

}  // namespace
}  // namespace engine::renderer
