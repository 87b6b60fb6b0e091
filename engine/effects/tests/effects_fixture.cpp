/*
 * Gives each effect test a fresh temporary directory behind the `data` scheme and loads documents
 * from it through the real resource system. SetUp mounts the directory before registering the
 * loaders, `put` writes files there, and `load` fetches them by URI. Textures come from the fake
 * loader, which checks that the file exists but never reads it.
 */
#include "engine/effects/tests/effects_fixture.h"

#include <cstdlib>

ENGINE_CLASS_IMPL(engine::effects::testing::FakeTextureLoader, engine::ResourceLoader)

namespace engine::effects::testing {

ResourceLoader::Result FakeTextureLoader::load(Resources& resources, const Lookup& lookup, const URI& requested,
                                               const URI& file, const ResourceOptions& options) {
    // Counted before the file check, so failed attempts count too.
    ++loads;
    if (!Files::instance().getFile(URI("data", file.path), false)) return {};
    auto texture = std::make_shared<engine::testing::PlainTexture>();
    texture->size = {16, 8};
    return {texture, true};
}

void EffectsTest::SetUp() {
    char pattern[] = "/tmp/effects_data_XXXXXX";
    // mkdtemp writes the final name into its argument, hence the local array.
    ASSERT_TRUE(::mkdtemp(pattern));
    dir = pattern;
    Files::Manifest manifest;
    manifest.addScheme({"data", dir, "rw", false, {}});
    Files::instance().applyManifest(manifest);
    Resources& resources = Resources::get();
    buffers.install(resources);
    resources.registerExtensionLoader("tex", &textures, 50);
}

void EffectsTest::TearDown() {
    // Comes first, while the loaders registered by address still exist.
    Resources::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void EffectsTest::put(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::shared_ptr<qFXEffectResource> EffectsTest::loadDocument(const std::string& name, const DocumentSpec& spec) {
    put(name, writeEffectDocument(spec));
    return load("data://" + name);
}

std::shared_ptr<qFXEffectResource> EffectsTest::load(const std::string& uri) {
    return qFXEffectResource::fastCastShared(Resources::get().load(URI(uri), nullptr, true));
}

}  // namespace engine::effects::testing
