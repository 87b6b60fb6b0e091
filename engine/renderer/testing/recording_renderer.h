#pragma once
// Test support for the engine's tests and every renderer issue after this one: a
// renderer that executes nothing and keeps a copy of every batch it is given; a
// render target whose bind writes command 2; and a small sprite material whose
// runs bind and draw each item's mesh.

#include <memory>
#include <string>
#include <vector>

#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/renderer.h"
#include "engine/resources/gpu_resources.h"

namespace engine::renderer::testing {

class RecordingRenderer : public Renderer {
    ENGINE_CLASS(RecordingRenderer)
public:
    struct Frame {
        std::vector<uint8_t> bytes;
        bool clearIfNothingDrawn = false;
    };

    RecordingRenderer();
    ~RecordingRenderer() override;

    std::string getName() const override { return "RecordingRenderer"; }
    void setClearColor(const Color<float>& color) override { clearColor = color; }
    std::unique_ptr<RenderBatch> createRenderBatch() override;
    // Keeps a copy of the batch's records.
    void render(RenderBatch& batch) override;

    // The one alive now, or null.
    static RecordingRenderer* current();
    // Registers it for both GL versions; answers the factories it replaced.
    static std::pair<RendererFactory, RendererFactory> install();
    static void uninstall(std::pair<RendererFactory, RendererFactory> previous);

    Color<float> clearColor;
    std::vector<Frame> frames;
    int batchesCreated = 0;
};

// bind pushes BindFramebuffer with `framebuffer`; create records its arguments.
class TestRenderTarget : public RenderTarget {
    ENGINE_CLASS(TestRenderTarget)
public:
    explicit TestRenderTarget(uint32_t framebuffer);

    void bind(RenderBatch& batch) override { batch.pushBindFramebuffer(framebuffer); }
    void create(const Vector2<int>& newSize, uint32_t newAttachments) override {
        size = newSize;
        attachments = newAttachments;
        rendered = false;
    }
    std::shared_ptr<TextureResource> getTextureResource() override { return nullptr; }

    uint32_t framebuffer;
    Vector2<int> size;
    uint32_t attachments = 0;
};

// A transparent material for sprites: applyMaterialProperties, then per item its
// colour, its model-view matrix, and its mesh's bind and draw.
class TestSpriteMaterial : public Material {
    ENGINE_CLASS(TestSpriteMaterial)
public:
    TestSpriteMaterial();

    std::shared_ptr<MaterialBinding> createBinding() override;
    void render(RenderBatch& batch, const CameraMatrices& matrices, const std::vector<RenderItem*>& items) override;
    std::shared_ptr<Material> clone() override;

    int runs = 0;
};

// A binding that keeps the constants it is given as "name=value" lines.
class RecordingMaterialBinding : public MaterialBinding {
    ENGINE_CLASS(RecordingMaterialBinding)
public:
    using MaterialBinding::MaterialBinding;

    void setNamedConstant(const char* name, int32_t value) override;
    void setNamedConstant(const char* name, float value) override;
    void setNamedConstant(const char* name, const Color<float>& value) override;
    void setNamedConstant(const char* name, const Vector2<float>& value) override;
    void setNamedConstant(const char* name, const Vector3<float>& value) override;
    void setNamedConstant(const char* name, const float* vectors, int32_t count) override;
    // Copies textures and constants.
    void copyTo(MaterialBinding& other) const override;

    std::vector<std::string> constants;
};

}  // namespace engine::renderer::testing
