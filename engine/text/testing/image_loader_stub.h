#pragma once
// A stand-in for the texture loader's "image" data loads, for text tests and
// benchmarks without a GL context: it records the image generator and the options
// of each load, runs the generator once (as a texture does on creation) and answers
// with a texture view that keeps the CPU image. Registered ahead of any real loader
// of the key.

#include <memory>
#include <vector>

#include "engine/images/image.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/resources.h"
#include "engine/text/text_texture.h"

namespace engine::testing {

class StubTexture final : public TextureResource {
public:
    StubTexture(ResourceLoader* loader, ImageGenerator generator, const TextureOptions& options);

    // Runs the generator again into a fresh image, as after a lost GL context.
    void regenerate();

    Resource* getTexture() const override { return nullptr; }
    TextureAnimation* getAnimation() const override { return nullptr; }
    const Vector2<int>& getSize() const override { return image.getSize(); }
    const Vector2<int>& getAllocatedSize() const override { return image.getSize(); }
    const TextureOptions& getOptions() const override { return options; }
    void setWrap(Wrap w) override { wrap = w; }
    Wrap getWrap() const override { return wrap; }
    void setFilter(Filter f) override { filter = f; }
    Filter getFilter() const override { return filter; }
    const Matrix4& getTextureMatrix() const override;
    void setTextureMatrix(const Matrix4&) override {}

    ImageGenerator generator;
    TextureOptions options;
    Image image;
    Wrap wrap = ClampToEdge;
    Filter filter = Nearest;
};

class ImageLoaderStub final : public ResourceLoader {
public:
    // The process-wide stub, registered for "image" data loads in the current
    // manager, its records cleared. Lives for the process: textures and managers may
    // outlive a test.
    static ImageLoaderStub& install();

    Result load(Resources&, const Lookup&, const URI&, const URI&, const ResourceOptions&) override { return {}; }
    Result loadFromData(Resources& resources, const Lookup& lookup, const std::string& key, const std::any& data,
                        const ResourceOptions& options) override;

    // Every texture made, oldest first (held weakly: their users decide how long
    // they live).
    std::vector<std::weak_ptr<StubTexture>> made;
    // Keys and options as handed over.
    std::vector<std::string> keys;
    std::vector<ResourceOptions> options;
    // Loads whose data was no image generator.
    int refused = 0;
};

}  // namespace engine::testing
