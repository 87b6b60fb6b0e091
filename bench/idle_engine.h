#pragma once
// What the benchmarks of a running engine share: a renderer that executes nothing
// and a material loader for every actor's default material, so that what is timed
// is the engine's own part of the frame. `setUpIdleEngineProcess` installs both and
// starts the script state once per process.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/lua/lua_state.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/renderer.h"
#include "engine/resources/resources.h"

namespace bench {

class IdleRenderer : public engine::renderer::Renderer {
public:
    std::string getName() const override { return "IdleRenderer"; }
    void setClearColor(const engine::Color<float>&) override {}
    std::unique_ptr<RenderBatch> createRenderBatch() override { return std::make_unique<RenderBatch>(); }
    void render(RenderBatch& batch) override { benchmark::DoNotOptimize(batch.data()); }
};

class IdleMaterial : public engine::Material {
public:
    IdleMaterial() : Material(&engine::NullLoader::instance()) {}
    std::shared_ptr<engine::MaterialBinding> createBinding() override {
        return std::make_shared<engine::NullMaterialBinding>(std::static_pointer_cast<Material>(shared_from_this()));
    }
    void render(RenderBatch&, const engine::renderer::CameraMatrices&, const std::vector<RenderItem*>&) override {}
    std::shared_ptr<Material> clone() override { return std::make_shared<IdleMaterial>(); }
};

// Serves every actor's default material.
class IdleMaterialLoader : public engine::ResourceLoader {
public:
    Result load(engine::Resources&, const Lookup&, const engine::URI&, const engine::URI&,
                const engine::ResourceOptions&) override {
        if (!material) material = std::make_shared<IdleMaterial>();
        return {material, true};
    }
    std::shared_ptr<IdleMaterial> material;
};

inline void setUpIdleEngineProcess() {
    static bool done = false;
    if (done) return;
    done = true;
    static IdleMaterialLoader s_materialLoader;
    dbg::setEchoToStderr(false);
    engine::renderer::registerRenderer(1, [] { return std::unique_ptr<engine::renderer::Renderer>(new IdleRenderer); });
    engine::renderer::registerRenderer(2, [] { return std::unique_ptr<engine::renderer::Renderer>(new IdleRenderer); });
    engine::Resources::get().registerBuiltinLoader("material/default_transparent", &s_materialLoader, 50);
    engine::lua::LuaState::instance().initialize(false);
}

}  // namespace bench
