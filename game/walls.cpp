#include "game/walls.h"

#include <cmath>

#include "engine/renderer/material.h"
#include "engine/resources/gpu_resources.h"
#include "game/textured_mesh.h"

ENGINE_CLASS_IMPL(kt::Walls, engine::ActorBase)

namespace kt {

void Walls::initialize() {
    ActorBase::initialize();
    world_size = {};
    tile_size = {};
    speed = 0;
    offset = 0;
}

void Walls::created() {
    ActorBase::created();
    setMesh(loadTexturedMesh(12));
}

void Walls::tick(float dt) {
    ActorBase::tick(dt);
    const std::shared_ptr<engine::MaterialBinding>& binding = getMaterialBinding();
    if (!binding || !binding->textures[0]) return;
    auto* mesh = engine::DynamicMeshResource::fastCast(getMesh().get());
    if (!mesh) return;

    const float W = world_size.x, H = world_size.y, Tx = tile_size.x, Ty = tile_size.y;
    const float sum = offset + speed * dt;
    const float next = static_cast<float>(std::fmod(static_cast<double>(sum), static_cast<double>(Ty)));
    const float r = H / Ty;
    const float vb = -(next * r) / H;
    const float vt = r + vb;
    const float left = -W / 2, right = W / 2, top = H / 2, bottom = -H / 2;
    const float leftInner = Tx - W / 2, rightInner = W / 2 - Tx;
    // A tile or world height of 0, or a step that is not finite, would leave the
    // offset NaN for good, and a size that is not finite would draw NaN corners:
    // the strips and the scroll stay as they were.
    for (float value : {next, vb, vt, left, right, top, bottom, leftInner, rightInner})
        if (!std::isfinite(value)) return;
    offset = next;

    // Left strip, then its mirror image: u is 0 at each outer edge.
    mesh->add(texturedVertex(left, top, 0, vt));
    mesh->add(texturedVertex(left, bottom, 0, vb));
    mesh->add(texturedVertex(leftInner, bottom, 1, vb));
    mesh->add(texturedVertex(left, top, 0, vt));
    mesh->add(texturedVertex(leftInner, bottom, 1, vb));
    mesh->add(texturedVertex(leftInner, top, 1, vt));
    mesh->add(texturedVertex(rightInner, top, 1, vt));
    mesh->add(texturedVertex(rightInner, bottom, 1, vb));
    mesh->add(texturedVertex(right, bottom, 0, vb));
    mesh->add(texturedVertex(rightInner, top, 1, vt));
    mesh->add(texturedVertex(right, bottom, 0, vb));
    mesh->add(texturedVertex(right, top, 0, vt));
    mesh->flush();
}

}  // namespace kt
