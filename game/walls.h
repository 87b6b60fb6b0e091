#pragma once
// The two walls the player jumps between: vertical strips at the left and right
// edges of the play area whose texture scrolls at a constant speed and repeats
// every tile height. Each tick rebuilds the twelve vertices of the two strips;
// the texture is the actor's texture 0, set by scripts, and is expected to wrap
// ("Wrap_Repeat").

#include "engine/foundation/math.h"
#include "engine/scene/actor.h"

namespace kt {

class Walls : public engine::ActorBase {
    ENGINE_CLASS(Walls)
public:
    // The script's "initialize", then every field zero: scripts configure the walls
    // once spawned.
    void initialize() override;
    // The script's "created", then the mesh.
    void created() override;
    // Actions and the script's "tick", then the scroll and the strips. Nothing is
    // rebuilt and the scroll stays without a texture or a dynamic mesh, and when
    // the sizes or the step would make the strips not finite.
    void tick(float dt) override;

    // The play area covered, centred on the actor: strips span the full height.
    engine::Vector2<float> world_size;
    // x: the width of each strip; y: the height of one repetition of the texture.
    engine::Vector2<float> tile_size;
    // Local units per second, towards +y when positive.
    float speed = 0;

    float getOffset() const { return offset; }

private:
    // In [0, tile height) for positive speeds, (-tile height, 0] for negative ones.
    float offset = 0;
};

}  // namespace kt
