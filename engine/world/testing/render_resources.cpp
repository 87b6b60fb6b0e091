/*
 * Answers resource requests in tests with small objects built in memory. The two install functions
 * register loaders under fixed names; a load through one of them then creates a test material, a
 * texture or a render target. The loaders are objects of static storage, handed over by address,
 * so they outlive each test. Only the render target loader changes as it loads: it counts
 * framebuffer numbers.
 */
#include "engine/world/testing/render_resources.h"

#include <memory>
#include <string>

#include "engine/renderer/testing/recording_renderer.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/plain_texture.h"
#include "engine/resources/testing/recording_mesh_buffer.h"

namespace engine::hydra::testing {

namespace {

struct MaterialName {
    const char* path;
    int queue;
};

// Used twice: installRenderResources registers each path, and MaterialLoader looks up the queue by
// the same path, so a row added here needs no other change.
constexpr MaterialName kMaterials[] = {{"material/default_opaque", kOpaqueQueue},
                                       {"material/default_transparent", kTransparentQueue},
                                       {"material/default_skyplane", kSkyplaneQueue},
                                       {"material/default_lines_smooth", kTransparentQueue}};

class NamedMaterial : public renderer::testing::TestSpriteMaterial {
public:
    explicit NamedMaterial(const URI& uri) { assignUri(uri); }
};

class NamedTexture : public engine::testing::PlainTexture {
public:
    explicit NamedTexture(const URI& uri) {
        // The object carries the URI it was requested by, so different names give textures that
        // can be told apart.
        assignUri(uri);
        size = {1, 1};
    }
};

// Keeps what it is set to.
class SettableTexture : public engine::testing::PlainTexture {
public:
    void setWrap(Wrap w) override { wrap = w; }
    Wrap getWrap() const override { return wrap; }
    void setFilter(Filter f) override { filter = f; }
    Filter getFilter() const override { return filter; }

    Wrap wrap = Repeat;
    Filter filter = Nearest;
};

class RenderTargetLoader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI&, const URI&, const ResourceOptions&) override {
        // Each load makes a new target with the next number: after installRenderTargets the first
        // gets 7, the second 8.
        return {std::make_shared<TextureRenderTarget>(nextFramebuffer++), true};
    }
    uint32_t nextFramebuffer = 7;
};

class MaterialLoader : public ResourceLoader {
public:
    Result load(Resources& resources, const Lookup&, const URI& requested, const URI&,
                const ResourceOptions&) override {
        for (const MaterialName& name : kMaterials) {
            // The path must match a row exactly; with no match the loop ends and an empty result
            // is returned.
            if (requested.path != name.path) continue;
            auto material = std::make_shared<NamedMaterial>(requested);
            material->properties.name = name.path;
            material->properties.renderQueue = name.queue;
            resources.insertAlive(material);
            return {material, true};
        }
        return {};
    }
};

class TextureLoader : public ResourceLoader {
public:
    Result load(Resources& resources, const Lookup&, const URI& requested, const URI&,
                const ResourceOptions&) override {
        auto texture = std::make_shared<NamedTexture>(requested);
        resources.insertAlive(texture);
        return {texture, true};
    }
};

MaterialLoader s_materials;
RenderTargetLoader s_targets;
TextureLoader s_textures;
engine::testing::RecordingMeshBufferLoader s_buffers;

}  // namespace

void installRenderResources() {
    Resources& resources = Resources::get();
    for (const MaterialName& name : kMaterials) resources.registerBuiltinLoader(name.path, &s_materials, 50);
    resources.registerBuiltinLoader("white", &s_textures, 50);
    for (const char* name : {"test/a", "test/b", "test/sky"}) resources.registerBuiltinLoader(name, &s_textures, 50);
    s_buffers.install(resources);
}

void installRenderTargets() {
    // Restarts the numbering, so the numbers a test sees don't depend on targets loaded before
    // this call.
    s_targets.nextFramebuffer = 7;
    Resources::get().registerBuiltinLoader("render_target", &s_targets, 50);
}

// The texture keeps its wrap and filter, so a test can read back what was set on it; until then
// they are Repeat and Nearest.
TextureRenderTarget::TextureRenderTarget(uint32_t framebuffer)
    : TestRenderTarget(framebuffer), texture(std::make_shared<SettableTexture>()) {}

}  // namespace engine::hydra::testing
