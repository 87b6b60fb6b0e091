#pragma once
// Pixel-exact collision between sprites. `collides` intersects the two sprites'
// rectangles in the space of their games, then walks the overlap column by column
// comparing the alpha of both sprites' decoded PNG twins (kept by ImageManager):
// one interpolated column of the other sprite per column of this one, its row
// worked out only where this sprite's pixel is solid; the first solid pair ends
// the search. Any alpha other than 0 is solid. Only horizontal mirroring (a
// parent whose x axis points left) is followed.

#include "engine/foundation/math.h"
#include "engine/scene/actor.h"

namespace kt {

// A rectangle by size and centre, y growing upwards.
struct Rect {
    float width = 0;
    float height = 0;
    float x = 0;
    float y = 0;

    Rect() = default;
    Rect(const engine::Vector2<float>& size, const engine::Vector2<float>& centre)
        : width(size.x), height(size.y), x(centre.x), y(centre.y) {}

    float left() const { return x - width * 0.5f; }
    float right() const { return x + width * 0.5f; }
    float top() const { return y + height * 0.5f; }
    float bottom() const { return y - height * 0.5f; }

    // True, with `out` the overlap, when it has a positive width and height (a NaN
    // counts as none); `out` is untouched otherwise.
    static bool intersect(const Rect& a, const Rect& b, Rect& out);
};

class CollidableActor : public engine::SpriteActor {
    ENGINE_CLASS(CollidableActor)
public:
    // False without `other`, a texture on either sprite, a decoded 32-bit twin of
    // the texture's size on either, or an overlap of the rectangles. A twin of
    // another size is logged once per URI.
    bool collides(CollidableActor* other);
};

}  // namespace kt
