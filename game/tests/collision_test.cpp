// Pixel-exact collision and the image cache, over PNG twins the test draws and
// serves from memory (each whole read counted): opaque squares, discs with
// transparent corners, a shape opaque only on its left half, a four-frame atlas
// whose frames differ in alpha, a 24-bit twin, a twin of another size and one
// that does not decode.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/files/dedaro.h"
#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/images/texture_animation.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "game/collidable_actor.h"
#include "game/image_manager.h"
#include "game/tests/game_scene_fixture.h"

namespace {

using engine::URI;
using engine::Vector2;

std::map<std::string, std::vector<uint8_t>> s_files;
int s_reads = 0;

class MemoryFile final : public engine::File {
public:
    MemoryFile(const URI& uri, const std::vector<uint8_t>& bytes) : m_uri(uri), m_bytes(bytes) {}
    const URI& getURI() const override { return m_uri; }
    void getData(std::vector<uint8_t>& out) override {
        ++s_reads;
        out = m_bytes;
    }
    void getData(std::string& out) override {
        ++s_reads;
        out.assign(m_bytes.begin(), m_bytes.end());
    }
    size_t read(size_t offset, void* buffer, size_t length) override {
        if (offset >= m_bytes.size()) return 0;
        length = std::min(length, m_bytes.size() - offset);
        std::memcpy(buffer, m_bytes.data() + offset, length);
        return length;
    }
    uint32_t getSize() override { return uint32_t(m_bytes.size()); }

private:
    URI m_uri;
    const std::vector<uint8_t>& m_bytes;
};

// Serves the "twin" scheme from s_files.
class MemoryDb final : public engine::DedaroDb {
public:
    std::string getName() const override { return "twins"; }
    std::shared_ptr<engine::File> getFile(const URI& uri, const std::string&, engine::Dedaro::Language) override {
        auto it = s_files.find(uri.path);
        if (uri.scheme != "twin" || it == s_files.end()) return nullptr;
        return std::make_shared<MemoryFile>(uri, it->second);
    }
    void findFiles(engine::DedaroFileMap&, const std::string&, const std::string&, const engine::Regex&,
                   const std::string&, engine::Dedaro::Language) override {}
};

// A w×h RGBA picture whose pixel (x, y), y counted from the bottom as the engine
// stores it, is opaque where `solid` says so.
std::vector<uint8_t> picture(int w, int h, const std::function<bool(int, int)>& solid,
                             int colorType = PNG_COLOR_TYPE_RGBA) {
    const int channels = colorType == PNG_COLOR_TYPE_RGBA ? 4 : 3;
    std::vector<uint8_t> pixels(size_t(w) * h * channels, 0);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(size_t(row) * w + x) * channels];
            p[0] = 200;
            if (channels == 4) p[3] = solid(x, h - 1 - row) ? 255 : 0;
        }
    engine::testing::PngSpec spec;
    spec.width = w;
    spec.height = h;
    spec.colorType = colorType;
    return engine::testing::encodePng(spec, pixels);
}

bool inDisc(int x, int y) {
    const float dx = x + 0.5f - 4, dy = y + 0.5f - 4;
    return dx * dx + dy * dy <= 16;
}

class PixelCollision : public game_test::GameSceneTest {
protected:
    void SetUp() override {
        GameSceneTest::SetUp();
        s_reads = 0;
        s_files.clear();
        s_files["square.png"] = picture(8, 8, [](int, int) { return true; });
        s_files["disc.png"] = picture(8, 8, inDisc);
        s_files["left.png"] = picture(8, 8, [](int x, int) { return x < 4; });
        // Frames of 8×8 side by side: 0 and 2 clear, 1 and 3 solid.
        s_files["atlas.png"] = picture(32, 8, [](int x, int) { return (x / 8) % 2 == 1; });
        s_files["rgb.png"] = picture(
            8, 8, [](int, int) { return true; }, PNG_COLOR_TYPE_RGB);
        s_files["big.png"] = picture(16, 16, [](int, int) { return true; });
        s_files["corrupt.png"] = {'n', 'o', 't', ' ', 'p', 'n', 'g'};

        engine::Dedaro& dedaro = engine::Dedaro::get();
        dedaro.initialize(engine::Dedaro::English, engine::Dedaro::English, engine::Dedaro::UnitedStates,
                          std::make_shared<engine::TypeResolver>(std::vector<std::string>{"default"}));
        ASSERT_TRUE(dedaro.mount(std::make_shared<MemoryDb>()));
        engine::Files::Manifest manifest;
        manifest.addScheme({"twin", std::nullopt, "r", false, {}});
        manifest.addScheme({"lua", scripts.path(), "rw", false, {}});
        engine::Files::instance().applyManifest(manifest);
    }

    // A sprite of 8×8 units whose texture is `name`'s twin at `pixels`.
    kt::CollidableActor* sprite(const std::string& name, Vector2<float> at, engine::ActorBase* parent = nullptr,
                                Vector2<int> pixels = {8, 8}) {
        auto* actor = new kt::CollidableActor;
        engine::ActorBase::spawn(parent ? parent : scene(), actor);
        actor->setSize({8, 8});
        actor->setLocation({at.x, at.y, 0});
        actor->setTexture(0, std::make_shared<game_test::FileTexture>(pixels, URI("twin", name)));
        return actor;
    }
    engine::ActorBase* scene() {
        if (!m_scene) {
            m_scene = new engine::Game;
            engine::ActorBase::spawn(engine.getRoot(), m_scene);
        }
        return m_scene;
    }

private:
    engine::ActorBase* m_scene = nullptr;
};

TEST_F(PixelCollision, RectanglesAlphaAndScale) {
    const struct {
        const char* name;
        const char* a;
        Vector2<float> atA;
        const char* b;
        Vector2<float> atB;
        bool collides;
    } rows[] = {
        {"rectangles only touch", "square", {0, 0}, "square", {8, 0}, false},
        {"rectangles touch above", "square", {0, 0}, "square", {0, 8}, false},
        {"opaque overlap of one unit", "square", {0, 0}, "square", {7, 0}, true},
        {"discs meet at transparent corners", "disc", {0, 0}, "disc", {7, 7}, false},
        {"discs overlap opaquely", "disc", {0, 0}, "disc", {4, 1}, true},
        {"apart", "square", {0, 0}, "square", {30, 0}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kt::CollidableActor* a = sprite(row.a, row.atA);
        kt::CollidableActor* b = sprite(row.b, row.atB);
        EXPECT_EQ(a->collides(b), row.collides);
        EXPECT_EQ(b->collides(a), row.collides);
        a->destroy();
        b->destroy();
    }
    kt::CollidableActor* a = sprite("square", {0, 0});
    kt::CollidableActor* b = sprite("square", {1, 0});
    EXPECT_TRUE(a->collides(b));
    // A negative own scale makes a rectangle of negative width: never a collision.
    a->setScale({-1, 1, 1});
    EXPECT_FALSE(a->collides(b));
    EXPECT_FALSE(b->collides(a));
    EXPECT_FALSE(a->collides(nullptr));
}

TEST_F(PixelCollision, AMirroredParentReadsTheColumnsRightToLeft) {
    // A thin opaque bar over the right edge of a shape solid on its left half.
    for (bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored);
        auto* parent = new engine::ActorBase;
        engine::ActorBase::spawn(scene(), parent);
        if (mirrored) parent->setScale({-1, 1, 1});
        kt::CollidableActor* shape = sprite("left", {0, 0}, parent);
        kt::CollidableActor* bar = sprite("square", {3, 0});
        bar->setSize({2, 8});
        EXPECT_EQ(shape->collides(bar), mirrored);
        EXPECT_EQ(bar->collides(shape), mirrored);
        parent->destroy();
        bar->destroy();
    }
}

TEST_F(PixelCollision, OnlyTheCurrentAnimationFrameCounts) {
    auto data =
        std::make_shared<engine::AnimatedTextureData>(&engine::NullLoader::instance(), URI("twin", "atlas.animation"));
    engine::AnimatedTextureData::Animation all{"all", true, {}};
    for (uint32_t k = 0; k < 4; ++k) {
        data->frames.push_back({"f" + std::to_string(k), {k * 0.25f, 0}, {0.25f, 1}, engine::Matrix4::identity()});
        all.keyFrames.push_back({k, "f" + std::to_string(k), 1.0f});
    }
    data->animations.push_back(all);
    kt::CollidableActor* animated = sprite("atlas", {0, 0}, nullptr, {32, 8});
    auto* texture = static_cast<game_test::FileTexture*>(animated->getMaterialBinding()->textures[0].get());
    texture->animation = std::make_shared<engine::TextureAnimation>(data, &engine::NullLoader::instance());
    kt::CollidableActor* square = sprite("square", {2, 0});
    for (uint32_t frame : {0u, 1u, 2u, 3u}) {
        texture->animation->reset({"all", frame, 0, false});
        ASSERT_EQ(texture->animation->getFrame(), frame);
        EXPECT_EQ(animated->collides(square), frame % 2 == 1) << frame;
        EXPECT_EQ(square->collides(animated), frame % 2 == 1) << frame;
    }
    // A frame index past the atlas's frames: no pixels to test.
    data->frames.resize(1);
    texture->animation->reset({"all", 3, 0, false});
    EXPECT_FALSE(animated->collides(square));
}

TEST_F(PixelCollision, UnfitTwinsAnswerFalseWithOneLineAtMost) {
    kt::CollidableActor* square = sprite("square", {0, 0});
    kt::ImageManager::get().loadImage(URI("twin", "square"));
    const struct {
        const char* name;
        Vector2<int> texturePixels;
        int readsPerCall;  // 0: decoded once and kept
        const char* logged;
    } rows[] = {
        {"missing", {8, 8}, 0, nullptr},
        {"corrupt", {8, 8}, 1, nullptr},
        {"rgb", {8, 8}, 0, nullptr},
        // The walk would index a 16×16 twin with the texture's 8×8 rows.
        {"big", {8, 8}, 0, "the image of 'twin://big' is 16x16, its texture 8x8"},
        // A texture larger than its twin: read past the pixels but for the check.
        {"square", {64, 64}, 0, "the image of 'twin://square' is 8x8, its texture 64x64"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kt::CollidableActor* other = sprite(row.name, {1, 1}, nullptr, row.texturePixels);
        log.clear();
        EXPECT_FALSE(other->collides(square));
        const int reads = s_reads;
        EXPECT_FALSE(square->collides(other));
        EXPECT_FALSE(other->collides(square));
        EXPECT_EQ(s_reads - reads, 2 * row.readsPerCall);
        if (row.logged) {
            EXPECT_EQ(log.count(row.logged), 1u) << log.joined();
        }
        EXPECT_LE(log.count("CollidableActor"), 1u) << log.joined();
        other->destroy();
    }
    // Texture without a file behind it.
    kt::CollidableActor* bare = sprite("square", {1, 1});
    bare->setTexture(0, std::make_shared<game_test::FileTexture>(Vector2<int>{8, 8}, URI()));
    EXPECT_FALSE(bare->collides(square));
    bare->setTexture(0, nullptr);
    EXPECT_FALSE(bare->collides(square));
}

class ImageCache : public PixelCollision {};

TEST_F(ImageCache, EachTwinIsDecodedOnceUntilDestroyed) {
    kt::CollidableActor* a = sprite("disc", {0, 0});
    kt::CollidableActor* b = sprite("square", {3, 0});
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(a->collides(b));
    EXPECT_EQ(s_reads, 2);
    kt::ImageManager& images = kt::ImageManager::get();
    EXPECT_EQ(images.size(), 2u);
    EXPECT_TRUE(log.contains("loaded image: twin://disc"));
    images.destroyImage(URI("twin", "disc"));
    EXPECT_TRUE(log.contains("unloaded image: twin://disc"));
    EXPECT_EQ(images.size(), 1u);
    images.destroyImage(URI("twin", "disc"));
    EXPECT_EQ(log.count("unloaded image"), 1u);
    EXPECT_TRUE(a->collides(b));
    EXPECT_EQ(s_reads, 3);
    // Kept under the URI as given; the file read is its ".png" twin.
    EXPECT_NE(images.getImage(URI("twin", "square")), nullptr);
    EXPECT_EQ(images.getImage(URI("twin", "square.png")), nullptr);
}

// Twins also on a directory scheme "pics": a.png, a link alias.png to it, and b.png.
class ImageManagerSpellings : public PixelCollision {
protected:
    void SetUp() override {
        PixelCollision::SetUp();
        dir = std::filesystem::temp_directory_path() / ("image_spellings_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        write("a.png", picture(16, 8, [](int, int) { return true; }));
        write("b.png", picture(8, 8, inDisc));
        std::filesystem::create_symlink("a.png", dir / "alias.png");
        engine::Files::Manifest manifest;
        manifest.addScheme({"twin", std::nullopt, "r", false, {}});
        manifest.addScheme({"pics", dir.string(), "rw", false, {}});
        manifest.addScheme({"lua", scripts.path(), "rw", false, {}});
        engine::Files::instance().applyManifest(manifest);
    }
    void TearDown() override {
        PixelCollision::TearDown();
        std::filesystem::remove_all(dir);
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen((dir / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    std::filesystem::path dir;
};

// One file named three ways (plainly, through "./" and through a link) is decoded and
// kept once; destroying it by any spelling frees it for all of them.
TEST_F(ImageManagerSpellings, ThreeSpellingsOfOnePictureAreDecodedOnce) {
    kt::ImageManager& images = kt::ImageManager::get();
    const URI spellings[] = {URI("pics", "a"), URI("pics", "./a"), URI("pics", "alias")};
    const engine::Image* first = images.getImage(spellings[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getSize().x, 16);
    for (const URI& uri : spellings) EXPECT_EQ(images.getImage(uri), first) << uri.toString();
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(log.count("loaded image"), 1u) << log.joined();
    // Another file is another picture.
    const engine::Image* other = images.getImage(URI("pics", "b"));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(images.size(), 2u);

    images.destroyImage(URI("pics", "alias"));
    EXPECT_EQ(log.count("unloaded image: pics://alias"), 1u) << log.joined();
    EXPECT_EQ(images.size(), 1u);
    images.destroyImage(URI("pics", "a"));
    EXPECT_EQ(log.count("unloaded image"), 1u);
    ASSERT_NE(images.getImage(URI("pics", "./a")), nullptr);
    EXPECT_EQ(images.size(), 2u);
    EXPECT_EQ(log.count("loaded image: pics://./a"), 1u) << log.joined();
}

// A twin is asked of the file layer once per load: one the layer refuses writes its
// line once; a ".." that stays inside names the picture it leads to, kept once.
class ImageDotDotPaths : public ImageManagerSpellings {};

TEST_F(ImageDotDotPaths, EachLoadAsksForItsFileOnce) {
    kt::ImageManager& images = kt::ImageManager::get();
    for (int load = 1; load <= 3; ++load) {
        images.loadImage(URI("pics", "../a"));
        EXPECT_EQ(images.getImage(URI("pics", "q/../../a")), nullptr);
        EXPECT_EQ(log.count("Files::getFile - refusing 'pics://../a.png': its path leaves the scheme's directory"),
                  size_t(load))
            << log.joined();
        EXPECT_EQ(log.count("Files::getFile - refusing 'pics://q/../../a.png'"), size_t(load)) << log.joined();
    }
    // A missing twin and an undecodable one: no line, one read.
    EXPECT_EQ(images.getImage(URI("pics", "absent")), nullptr);
    EXPECT_EQ(images.getImage(URI("twin", "corrupt")), nullptr);
    EXPECT_EQ(s_reads, 1);
    EXPECT_EQ(images.size(), 0u);

    const engine::Image* a = images.getImage(URI("pics", "q/../x/../a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getSize().x, 16);
    EXPECT_EQ(images.getImage(URI("pics", "a")), a);
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(log.count("loaded image"), 1u) << log.joined();
    EXPECT_EQ(log.count("refusing"), 6u) << log.joined();
}

// What is kept together stays under the bound: a picture past it is refused with one
// line naming it and the bound, is not decoded again on every request, and is kept
// once room was made.
TEST_F(ImageManagerSpellings, TheTotalKeptIsBounded) {
    kt::ImageManager& images = kt::ImageManager::get();
    // square and disc are 8x8, big 16x16, at four bytes a pixel.
    images.setKeptByteLimit(1300);
    ASSERT_NE(images.getImage(URI("twin", "square")), nullptr);
    ASSERT_NE(images.getImage(URI("twin", "disc")), nullptr);
    EXPECT_EQ(images.getKeptBytes(), 512u);
    EXPECT_EQ(images.getImage(URI("twin", "big")), nullptr);
    EXPECT_EQ(log.count("ImageManager::loadImage - ERROR - 'twin://big' is not kept: its 1024 bytes would take the "
                        "images kept past 1300 bytes"),
              1u)
        << log.joined();
    const int reads = s_reads;
    EXPECT_EQ(images.getImage(URI("twin", "big")), nullptr);
    images.loadImage(URI("twin", "big"));
    EXPECT_EQ(s_reads, reads);
    EXPECT_EQ(images.size(), 2u);

    images.destroyImage(URI("twin", "square"));
    EXPECT_EQ(images.getKeptBytes(), 256u);
    ASSERT_NE(images.getImage(URI("twin", "big")), nullptr);
    EXPECT_EQ(images.getKeptBytes(), 1280u);
    EXPECT_EQ(log.count("is not kept"), 1u);
    EXPECT_EQ(kt::ImageManager::kMaxKeptBytes, 2 * engine::Image::kMaxBytes);
}

// A script can name one file in endless ways ("./a", ".//./a", ...). Past a few,
// spellings are resolved at each request instead of remembered, and an unfit twin
// is noted once for its file: the manager stays the size of its files.
class ImageSpellingBound : public ImageManagerSpellings {
protected:
    // A distinct spelling of the scheme's directory for each `i` below 2^17.
    static std::string directorySpelling(int i) {
        std::string path;
        for (int bit = 0; bit < 17; ++bit) path += (i >> bit & 1) ? ".//" : "./";
        return path;
    }
};

TEST_F(ImageSpellingBound, AHundredThousandSpellingsOfOnePictureKeepTheManagerBounded) {
    kt::ImageManager& images = kt::ImageManager::get();
    const engine::Image* picture = images.getImage(URI("pics", "a"));
    ASSERT_NE(picture, nullptr);
    constexpr int kSpellings = 100000;
    int otherAnswers = 0, firstMismatches = 0;
    size_t mostRemembered = 0;
    for (int i = 0; i < kSpellings; ++i) {
        const URI uri("pics", directorySpelling(i) + "a");
        if (images.getImage(uri) != picture) ++otherAnswers;
        // Every hundredth: each one resolves the spelling again.
        if (i % 100 == 0 && images.firstMismatch(uri)) ++firstMismatches;
        mostRemembered = std::max(mostRemembered, images.spellingCount());
    }
    EXPECT_EQ(otherAnswers, 0);
    EXPECT_EQ(firstMismatches, 1) << "one line for the file, by whatever spelling";
    EXPECT_LE(mostRemembered, kt::ImageManager::kMaxSpellingsPerFile);
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(log.count("loaded image"), 1u) << log.joined();

    // A spelling never remembered still finds the file to free, for every spelling.
    images.destroyImage(URI("pics", directorySpelling(kSpellings - 1) + "a"));
    EXPECT_EQ(images.size(), 0u);
    EXPECT_EQ(images.spellingCount(), 0u);
    EXPECT_TRUE(images.firstMismatch(URI("pics", "a"))) << "noted again for the picture decoded next";
}

}  // namespace
