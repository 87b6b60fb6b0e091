/*
 * Stands in for a real renderer and material so that tests can look at what was written instead of
 * drawing it. Installing puts one factory in both version slots; createRenderer then builds a
 * recorder, which tests find again through a static pointer, and each batch handed to it is stored
 * as a frame. The sprite material writes plain commands for its items, and its bindings turn
 * constants into text that tests can compare.
 */
#include "engine/renderer/testing/recording_renderer.h"

#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/mesh_resource.h"

ENGINE_CLASS_IMPL(engine::renderer::testing::RecordingRenderer, engine::renderer::Renderer)
ENGINE_CLASS_IMPL(engine::renderer::testing::TestRenderTarget, engine::RenderTarget)
ENGINE_CLASS_IMPL(engine::renderer::testing::TestSpriteMaterial, engine::Material)
ENGINE_CLASS_IMPL(engine::renderer::testing::RecordingMaterialBinding, engine::MaterialBinding)

namespace engine::renderer::testing {

namespace {
// Not an owner: it points at the recorder built last, and that recorder's destructor resets it.
RecordingRenderer* s_current = nullptr;

std::unique_ptr<Renderer> makeRecordingRenderer() { return std::make_unique<RecordingRenderer>(); }
}  // namespace

RecordingRenderer::RecordingRenderer() { s_current = this; }

RecordingRenderer::~RecordingRenderer() {
    // With two recorders alive, destroying the older one must not hide the newer one, hence the
    // comparison.
    if (s_current == this) s_current = nullptr;
}

RecordingRenderer* RecordingRenderer::current() { return s_current; }

std::unique_ptr<RenderBatch> RecordingRenderer::createRenderBatch() {
    ++batchesCreated;
    return std::make_unique<RenderBatch>();
}

void RecordingRenderer::render(RenderBatch& batch) {
    // The bytes are copied so the frame stays valid after the batch is changed or destroyed. The
    // clear flag is a member of the batch, not part of its bytes, so it is saved beside them.
    frames.push_back({std::vector<uint8_t>(batch.data(), batch.data() + batch.used()), batch.clearIfNothingDrawn});
}

std::pair<RendererFactory, RendererFactory> RecordingRenderer::install() {
    // Braced initialisers run left to right, so first is the factory replaced for version 1 and
    // second the one for version 2; uninstall relies on that order.
    return {registerRenderer(1, &makeRecordingRenderer), registerRenderer(2, &makeRecordingRenderer)};
}

void RecordingRenderer::uninstall(std::pair<RendererFactory, RendererFactory> previous) {
    registerRenderer(1, previous.first);
    registerRenderer(2, previous.second);
}

TestRenderTarget::TestRenderTarget(uint32_t framebuffer)
    : RenderTarget(&NullLoader::instance(), URI("builtin://render_target")), framebuffer(framebuffer) {}

TestSpriteMaterial::TestSpriteMaterial() : Material(&NullLoader::instance(), URI("builtin://material/test_sprite")) {
    properties.name = "test/sprite";
}

std::shared_ptr<MaterialBinding> TestSpriteMaterial::createBinding() {
    // shared_from_this needs a material already owned by a shared_ptr, so create it with
    // make_shared, not on the stack.
    return std::make_shared<RecordingMaterialBinding>(std::static_pointer_cast<Material>(shared_from_this()));
}

void TestSpriteMaterial::render(RenderBatch& batch, const CameraMatrices&, const std::vector<RenderItem*>& items) {
    ++runs;
    applyMaterialProperties(batch, properties);
    for (const RenderItem* item : items) {
        batch.pushColor(item->color);
        batch.pushModelViewMatrix(item->modelView);
        // An item without a mesh still leaves its colour and matrix in the batch, but no bind or
        // draw.
        if (!item->mesh) continue;
        item->mesh->bind(batch);
        item->mesh->draw(batch);
    }
}

std::shared_ptr<Material> TestSpriteMaterial::clone() {
    // The copy takes the properties only; its run count starts at 0 again.
    auto copy = std::make_shared<TestSpriteMaterial>();
    copy->properties = properties;
    return copy;
}

void RecordingMaterialBinding::setNamedConstant(const char* name, int32_t value) {
    constants.push_back(std::string(name) + "=" + std::to_string(value));
}
void RecordingMaterialBinding::setNamedConstant(const char* name, float value) {
    // std::to_string prints floats with six decimals, so 0.5 is kept as "0.500000".
    constants.push_back(std::string(name) + "=" + std::to_string(value));
}
void RecordingMaterialBinding::setNamedConstant(const char* name, const Color<float>& v) {
    constants.push_back(std::string(name) + "=color(" + std::to_string(v.r) + "," + std::to_string(v.g) + "," +
                        std::to_string(v.b) + "," + std::to_string(v.a) + ")");
}
void RecordingMaterialBinding::setNamedConstant(const char* name, const Vector2<float>& v) {
    constants.push_back(std::string(name) + "=v2(" + std::to_string(v.x) + "," + std::to_string(v.y) + ")");
}
void RecordingMaterialBinding::setNamedConstant(const char* name, const Vector3<float>& v) {
    constants.push_back(std::string(name) + "=v3(" + std::to_string(v.x) + "," + std::to_string(v.y) + "," +
                        std::to_string(v.z) + ")");
}
void RecordingMaterialBinding::setNamedConstant(const char* name, const float*, int32_t count) {
    // Only the count is kept; the vectors are never read.
    constants.push_back(std::string(name) + "=array(" + std::to_string(count) + ")");
}

void RecordingMaterialBinding::copyTo(MaterialBinding& other) const {
    MaterialBinding::copyTo(other);
    // The target's constants are replaced, not added to. A binding of another class gets just what
    // the base class copies.
    if (auto* recording = RecordingMaterialBinding::exactCast(&other)) recording->constants = constants;
}

}  // namespace engine::renderer::testing
