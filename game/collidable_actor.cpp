/*
 * Looks for a solid pixel shared by two sprites in stages, each of which can end the test early.
 * Rectangles are placed and intersected first; only when they overlap are the images fetched and
 * the overlap turned into inclusive pixel ranges. One Side per sprite carries the results along,
 * so place must fill the rectangle and the mirroring before prepare reads them. The final walk
 * relies on the clamping in prepare to keep the first sprite's reads inside its image.
 */
#include "game/collidable_actor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/log.h"
#include "engine/images/image.h"
#include "engine/images/texture_animation.h"
#include "engine/renderer/material.h"
#include "engine/resources/gpu_resources.h"
#include "engine/scene/game.h"
#include "game/image_manager.h"

ENGINE_CLASS_IMPL(kt::CollidableActor, engine::SpriteActor)

namespace kt {
namespace {

// Truncation toward zero that saturates: NaN gives 0, values beyond int the
// nearest bound.
int toInt(float f) {
    // Only NaN differs from itself. This and the two bounds come before the cast because
    // converting a float that does not fit an int is undefined behaviour.
    if (!(f == f)) return 0;
    if (f >= 2147483520.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return static_cast<int>(f);
}

int clampInt(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }

// What the walk needs of one sprite.
struct Side {
    Rect rect;
    engine::Matrix4 toGame;
    engine::Vector2<float> centre;
    engine::TextureResource* texture = nullptr;
    // Borrowed from the decoded image, which has to stay loaded until the walk ends.
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    bool mirrored = false;
    // Frame in pixels: size and offset.
    int frameW = 0, frameH = 0, offX = 0, offY = 0;
    // The overlap in frame pixels, then in image indices.
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

engine::TextureResource* textureOf(const engine::ActorBase& actor) {
    const std::shared_ptr<engine::MaterialBinding>& binding = actor.getMaterialBinding();
    return binding ? binding->textures[0].get() : nullptr;
}

// The transform from the actor's parent to its game, and its rectangle there.
void place(CollidableActor& actor, Side& side) {
    side.toGame = engine::Matrix4::identity();
    if (engine::ActorBase* parent = actor.getParent())
        side.toGame = engine::ActorBase::getRelativeTransform(parent, actor.findGame());
    const engine::Vector3<float>& p = actor.getLocation();
    const float* m = side.toGame.m;
    side.centre = {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7]};
    const engine::Vector3<float> scale = actor.getScale();
    // Only the actor's own scale enters the size; the parent's transform contributes the centre
    // and the mirroring.
    side.rect = Rect({actor.getSize().x * scale.x, actor.getSize().y * scale.y}, side.centre);
    // Sends a point one unit to the right through the same transform. With m[0] = -1, p.x = 10,
    // m[3] = 100 and no other terms, the centre is at 90 and this point at 89, so the sprite is
    // mirrored.
    const float mirroredX = m[0] * (p.x + 1) + m[1] * p.y + m[2] * p.z + m[3];
    side.mirrored = !(mirroredX - side.centre.x >= 0);
}

// The decoded twin, its frame, and the overlap `overlap` in its pixels. False when
// something the walk needs is missing.
bool prepare(Side& side, const Rect& overlap) {
    engine::Resource* data = side.texture->getTexture();
    if (!data) return false;
    ImageManager& images = ImageManager::get();
    const engine::Image* image = images.getImage(data->getUri());
    if (!image || !image->getData() || image->getBitsPerPixel() != 32) return false;
    const engine::Vector2<int>& size = side.texture->getSize();
    // The walk indexes the twin with the texture's size: a twin of another size
    // would be read outside its pixels.
    if (size.x <= 0 || size.y <= 0 || image->getSize().x != size.x || image->getSize().y != size.y) {
        if (images.firstMismatch(data->getUri()))
            dbg::print("CollidableActor::collides - ERROR - the image of '%s' is %dx%d, its texture %dx%d",
                       data->getUri().toString().c_str(), image->getSize().x, image->getSize().y, size.x, size.y);
        return false;
    }
    side.pixels = image->getData();
    side.width = size.x;
    side.height = size.y;

    // Offset and extent are fractions of the texture; without an animation the frame is all of it.
    // A 256 pixel wide texture with extent 0.25 and offset 0.5 gives frameW 64 and offX 128.
    engine::Vector2<float> offset{0, 0}, extent{1, 1};
    if (const engine::TextureAnimation* animation = side.texture->getAnimation()) {
        const engine::AnimatedTextureData* frames = animation->getData();
        if (!frames || animation->getFrame() >= frames->frames.size()) return false;
        const engine::AnimatedTextureData::Frame& frame = frames->frames[animation->getFrame()];
        offset = frame.offset;
        extent = frame.size;
    }
    const float W = static_cast<float>(side.width), H = static_cast<float>(side.height);
    side.frameW = toInt(W * extent.x);
    side.frameH = toInt(H * extent.y);
    side.offX = toInt(W * offset.x);
    side.offY = toInt(H * offset.y);

    const Rect& r = side.rect;
    const float fw = static_cast<float>(side.frameW), fh = static_cast<float>(side.frameH);
    // Example: a 64 pixel frame drawn 32 wide from x = 100, with an overlap from 108 to 132, gives
    // x0 = 64 * 8/32 = 16 and x1 = 64. Rows are measured from the bottom edge.
    side.x0 = clampInt(toInt(fw * (std::fabs(overlap.left() - r.left()) / r.width)), 0, side.frameW);
    side.x1 = clampInt(toInt(fw * (std::fabs(overlap.right() - r.left()) / r.width)), 0, side.frameW);
    side.y0 = clampInt(toInt(fh * (std::fabs(overlap.bottom() - r.bottom()) / r.height)), 0, side.frameH);
    side.y1 = clampInt(toInt(fh * (std::fabs(overlap.top() - r.bottom()) / r.height)), 0, side.frameH);
    // Mirroring turns 16 and 64 of a 64 pixel frame into 48 and 0, so x0 is now the higher end and
    // the walk has to run downwards.
    if (side.mirrored) {
        side.x0 = clampInt(side.frameW - side.x0, 0, side.frameW);
        side.x1 = clampInt(side.frameW - side.x1, 0, side.frameW);
    }
    // Image indices: one back, and inside the image.
    side.x0 = clampInt(side.x0 + side.offX - 1, 0, side.width - 1);
    side.x1 = clampInt(side.x1 + side.offX - 1, 0, side.width - 1);
    side.y0 = clampInt(side.y0 + side.offY - 1, 0, side.height - 1);
    side.y1 = clampInt(side.y1 + side.offY - 1, 0, side.height - 1);
    return true;
}

// Pixels take four bytes with alpha last, which is why prepare insists on 32 bits. At width 10,
// pixel (3, 2) reads byte 23 * 4 + 3 = 95.
uint8_t alpha(const Side& side, int x, int y) {
    return side.pixels[(static_cast<size_t>(y) * static_cast<size_t>(side.width) + static_cast<size_t>(x)) * 4 + 3];
}

}  // namespace

bool Rect::intersect(const Rect& a, const Rect& b, Rect& out) {
    // Spans 0 to 10 and 8 to 20 give w = 2 and a centre at 9. Edges that merely touch give 0,
    // which is no overlap.
    const float w = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
    if (!(w > 0)) return false;
    const float h = std::min(a.top(), b.top()) - std::max(a.bottom(), b.bottom());
    if (!(h > 0)) return false;
    out.width = std::fabs(w);
    out.height = std::fabs(h);
    out.x = (std::max(a.left(), b.left()) + std::min(a.right(), b.right())) * 0.5f;
    out.y = (std::max(a.bottom(), b.bottom()) + std::min(a.top(), b.top())) * 0.5f;
    return true;
}

bool CollidableActor::collides(CollidableActor* other) {
    if (!other) return false;
    Side a, b;
    a.texture = textureOf(*this);
    b.texture = textureOf(*other);
    if (!a.texture || !b.texture) return false;
    place(*this, a);
    place(*other, b);
    Rect overlap;
    if (!Rect::intersect(a.rect, b.rect, overlap)) return false;
    if (!prepare(a, overlap) || !prepare(b, overlap)) return false;

    // Only this sprite needs a step: the signed difference b.x1 - b.x0 already carries the other's
    // direction.
    const int step = a.mirrored ? -1 : 1;
    const int columns = std::abs(a.x1 - a.x0);
    const int rowSpan = std::abs(a.y1 - a.y0);
    for (int i = 0; i <= columns; ++i) {
        const int xa = a.x0 + i * step;
        // A single column would divide by zero, so it takes the start of the other range.
        // Otherwise, at i = 5 of 10, a range from 20 to 40 gives xb = 30.
        const float t = columns == 0 ? 0.0f : static_cast<float>(i) / static_cast<float>(columns);
        const int xb = clampInt(toInt(static_cast<float>(b.x0) + static_cast<float>(b.x1 - b.x0) * t), 0, b.width - 1);
        for (int ya = a.y0; ya <= a.y1; ++ya) {
            if (alpha(a, xa, ya) == 0) continue;
            const float u = rowSpan == 0 ? 0.0f : static_cast<float>(ya - a.y0) / static_cast<float>(rowSpan);
            const int yb =
                clampInt(toInt(static_cast<float>(b.y0) + static_cast<float>(b.y1 - b.y0) * u), 0, b.height - 1);
            if (alpha(b, xb, yb) != 0) return true;
        }
    }
    return false;
}

}  // namespace kt
