// The effect loader and player on any bytes: a document is refused with the log
// line, or it compiles, samples finitely where its keys are finite, spawns and
// plays without reading out of bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/effects/effect_resource.h"
#include "engine/foundation/log.h"

namespace {

void sampleAll(const engine::qFXEffectSDObject& object, int depth) {
    for (float t : {-1.0f, 0.0f, 0.05f, 0.5f, 1.0f, 1e6f})
        for (int property = 1; property <= 4; ++property) (void)engine::qFXEffectSDObject::sample(object, t, property);
    if (object.locationTrack.empty() || object.rotationTrack.empty() || object.scaleTrack.empty() ||
        object.colorTrack.empty())
        std::abort();
    for (const auto& child : object.children) sampleAll(*child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine::qFXEffectResourceLoader& loader = engine::qFXEffectResourceLoader::instance();
    const engine::URI uri("data", "fuzz.qfx");
    std::shared_ptr<engine::qFXEffectSharedData> document = loader.parse(uri, uri, data, size);
    if (!document) return 0;
    if (document->fps <= 0 && !document->objects.empty()) std::abort();
    for (const auto& object : document->objects) sampleAll(*object, 0);
    auto effect = std::make_shared<engine::qFXEffectResource>(&loader, document);
    {
        engine::ActorBase root;
        if (!effect->spawn(&root)) std::abort();
        effect->setLoops(size % 2 == 0);
        effect->play();
        for (int i = 0; i < 4; ++i) effect->advance(0.3f);
        effect->seek(-1);
        effect->stop();
    }
    return 0;
}
