#pragma once
// Test support: a texture view with no GL object behind it. It keeps what it is
// given (an animation to play, load settings, the texture matrix) for tests to read.

#include <memory>

#include "engine/resources/gpu_resources.h"
#include "engine/resources/resource.h"

namespace engine::testing {

class PlainTexture : public TextureResource {
public:
    PlainTexture() : TextureResource(&NullLoader::instance()) {}
    Resource* getTexture() const override { return nullptr; }
    TextureAnimation* getAnimation() const override { return animation.get(); }
    const Vector2<int>& getSize() const override { return size; }
    const Vector2<int>& getAllocatedSize() const override { return size; }
    const TextureOptions& getOptions() const override { return options; }
    void setWrap(Wrap) override {}
    Wrap getWrap() const override { return ClampToEdge; }
    void setFilter(Filter) override {}
    Filter getFilter() const override { return Nearest; }
    const Matrix4& getTextureMatrix() const override { return matrix; }
    void setTextureMatrix(const Matrix4& m) override {
        matrix = m;
        ++matrixSets;
    }

    Vector2<int> size;
    TextureOptions options;
    Matrix4 matrix = Matrix4::identity();
    int matrixSets = 0;
    std::shared_ptr<TextureAnimation> animation;
};

}  // namespace engine::testing
