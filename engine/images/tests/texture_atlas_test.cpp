/*
 * Checks how atlas texts become a map from sub-texture URI to texture matrix, how JSONDataPacker
 * places single entries, and how atlases load through the resource manager. The helpers atlas and
 * entry assemble the JSON, parse runs the parser on it, and map applies a resulting matrix to a
 * coordinate so that tests can state where corners land. Refusals are checked by the log line they
 * leave and by the output map staying as it was. Unlike animations, an atlas is handed out as the
 * shared data itself, and a failed load is tried again on the next request.
 */
#include "engine/images/texture_atlas.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <string>

#include "engine/foundation/testing/log_capture.h"
#include "engine/images/tests/texture_data_fixture.h"
#include "engine/images/texture_data_private.h"
#include "engine/resources/resources.h"

namespace {

using engine::Matrix4;
using engine::URI;
using engine::testing::LogCapture;

// An atlas file: `metadata` and `textures` are JSON object bodies.
std::string atlas(const std::string& metadata, const std::string& textures) {
    return R"({"metadata": {)" + metadata + R"(}, "textures": {)" + textures + "}}";
}

// A bare member without braces, so it can be joined with other metadata members. Width and height
// differ, so mixed-up axes show in the results, and both are powers of two, which keeps fractions
// such as 64 / 256 exact.
const char* kSize256x128 = R"("size": {"x": 256, "y": 128})";

// Writes the name both as key and as "name" member, because an entry is looked up by the latter.
// The body must not be empty, since a comma is always put before it.
std::string entry(const std::string& name, const std::string& body) {
    return "\"" + name + "\": {\"name\": \"" + name + "\", " + body + "}";
}

// Where the matrix sends the texture coordinate (u, v).
std::pair<float, float> map(const Matrix4& m, float u, float v) {
    // The fourth component is 1 so that the translation in m[3] and m[7] takes part; with 0 only
    // the scale would act.
    const float in[4] = {u, v, 0, 1};
    float out[4];
    Matrix4::transform(out, m, in);
    return {out[0], out[1]};
}

std::map<URI, Matrix4> parse(const std::string& text, bool expectOk = true) {
    std::map<URI, Matrix4> out;
    LogCapture log;
    // A mismatch is reported without ending the test, so callers assert the size of the map before
    // reading from it.
    EXPECT_EQ(engine::detail::parseAtlas(text, URI("data://test.atlas"), out), expectOk) << log.joined();
    return out;
}

TEST(AtlasFile, MatrixOfAnUnrotatedEntry) {
    const auto out =
        parse(atlas(kSize256x128, entry("a.png", R"("origin": {"x": 64, "y": 32}, "size": {"x": 32, "y": 16})")));
    ASSERT_EQ(out.size(), 1u);
    const Matrix4& m = out.at(URI("", "a.png"));
    // Scale is size over atlas size, 32 / 256 and 16 / 128, both 0.125. Translation is origin over
    // atlas size, 64 / 256 and 32 / 128, both 0.25. The corner (1, 1) therefore lands at 0.25 +
    // 0.125 = 0.375 on both axes.
    Matrix4 expected;
    expected.m[0] = 0.125f;
    expected.m[3] = 0.25f;
    expected.m[5] = 0.125f;
    expected.m[7] = 0.25f;
    expected.m[10] = expected.m[15] = 1.0f;
    EXPECT_EQ(m, expected);
    EXPECT_EQ(map(m, 1, 1), std::make_pair(96.0f / 256, 48.0f / 128));
}

TEST(AtlasFile, MatrixCases) {
    // Each row: the entry body and metadata extras, then where (0,0), (1,0) and (0,1)
    // of the sub-texture land in the atlas.
    struct Row {
        // In the top-left row the entry's lower edge is 128 - 32 - 16 = 80 from the bottom, hence
        // 80 / 128 = 0.625. In the rotated rows (0, 0) goes to height 32 + 16 = 48, or 0.375, and
        // moving along u leads down to 0.25. Width and height are not swapped: they are the
        // region's extent in the atlas.
        const char* what;
        std::string metadata;
        std::string body;
        std::pair<float, float> at00, at10, at01;
    } rows[] = {
        {"top-left origins count from the top edge",
         R"("coordinate_system": "top_left", )",
         R"("origin": {"x": 64, "y": 32}, "size": {"x": 32, "y": 16})",
         {0.25f, 0.625f},
         {0.375f, 0.625f},
         {0.25f, 0.75f}},
        {"rotated: (u, v) goes to ((ox + w v) / W, (oy + h (1 - u)) / H)",
         "",
         R"("origin": {"x": 64, "y": 32}, "size": {"x": 32, "y": 16}, "rotated": true)",
         {0.25f, 0.375f},
         {0.25f, 0.25f},
         {0.375f, 0.375f}},
        {"rotated given as a number",
         "",
         R"("origin": {"x": 64, "y": 32}, "size": {"x": 32, "y": 16}, "rotated": 1)",
         {0.25f, 0.375f},
         {0.25f, 0.25f},
         {0.375f, 0.375f}},
        {"reals in entries are truncated, booleans count as 1, null as 0",
         "",
         R"("origin": {"x": 64.9, "y": null}, "size": {"x": 64.0, "y": true})",
         {0.25f, 0.0f},
         {0.5f, 0.0f},
         {0.25f, 1.0f / 128}},
        {"missing origin and size are zero", "", R"("rotated": false)", {0, 0}, {0, 0}, {0, 0}},
        {"any other coordinate system counts from the bottom",
         R"("coordinate_system": "bottom_left", )",
         R"("origin": {"x": 0, "y": 32}, "size": {"x": 256, "y": 16})",
         {0, 0.25f},
         {1, 0.25f},
         {0, 0.375f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The row's metadata goes directly in front of the size, so a row that sets any has to end
        // it with a comma.
        const auto out = parse(atlas(row.metadata + kSize256x128, entry("a.png", row.body)));
        ASSERT_EQ(out.size(), 1u);
        const Matrix4& m = out.begin()->second;
        // The origin and one step along each axis fix the whole mapping of u and v, so no further
        // points are needed.
        for (auto [uv, want] : {std::pair{std::pair{0.0f, 0.0f}, row.at00}, std::pair{std::pair{1.0f, 0.0f}, row.at10},
                                std::pair{std::pair{0.0f, 1.0f}, row.at01}}) {
            const auto got = map(m, uv.first, uv.second);
            EXPECT_NEAR(got.first, want.first, 1e-6) << "u " << uv.first << " v " << uv.second;
            EXPECT_NEAR(got.second, want.second, 1e-6) << "u " << uv.first << " v " << uv.second;
        }
    }
}

TEST(AtlasFile, NamesSchemeAndBasePath) {
    const std::string textures = entry("play.png", R"("size": {"x": 1, "y": 1})") + ", " +
                                 // Its name differs from its key: looked up by name, not found.
                                 R"("other.png": {"name": "renamed.png"}, )" +
                                 // No name: looked up as "", not found.
                                 R"("nameless.png": {"size": {"x": 1, "y": 1}}, )" +
                                 // Null entries are skipped.
                                 R"("null.png": null, )" +
                                 // A boolean name reads as its spelling.
                                 R"("true": {"name": true})";
    // The base path is given with and without its closing slash; both must lead to the same URIs
    // with a single slash before the name.
    for (const char* basePath : {"ui/hud", "ui/hud/"}) {
        SCOPED_TRACE(basePath);
        const auto out = parse(
            atlas(std::string(R"("scheme": "texture", "base_path": ")") + basePath + "\", " + kSize256x128, textures));
        // Only the entries "play.png" and "true" remain. The other three are left out without
        // failing the file.
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out.count(URI("texture", "ui/hud/play.png")), 1u);
        EXPECT_EQ(out.count(URI("texture", "ui/hud/true")), 1u);
    }
    // Mistyped metadata strings count as absent.
    const auto plain =
        parse(atlas(R"("scheme": 5, "base_path": [], "coordinate_system": 1, )" + std::string(kSize256x128),
                    entry("a.png", R"("origin": {"x": 0, "y": 32}, "size": {"x": 1, "y": 16})")));
    ASSERT_EQ(plain.count(URI("", "a.png")), 1u);
    // Counted from the bottom this is 32 / 128. Had the mistyped coordinate system been taken as
    // top-left, it would be (128 - 32 - 16) / 128 = 0.625.
    EXPECT_EQ(plain.at(URI("", "a.png")).m[7], 0.25f) << "bottom-left";
}

TEST(AtlasFile, CommentsAreAllowed) {
    // One comment stands before the top-level object and one inside it, so the reader has to
    // accept both places.
    const auto out =
        parse("// the HUD\n" + atlas(kSize256x128, "/* one */ " + entry("a.png", R"("size": {"x": 1, "y": 1})")));
    EXPECT_EQ(out.size(), 1u);
}

TEST(AtlasFile, BadFilesGiveNothingAndSayWhy) {
    // The message is only a part of the line, since the file name comes in front. The atlas's own
    // size is read more strictly than an entry's: 256.0 counts as 0 there, while a real in an
    // entry is truncated. 4294967296 is 2^32, one more than even an unsigned 32-bit integer can
    // hold.
    struct Row {
        const char* what;
        std::string text;
        // Empty: refused without a message (not JSON at all).
        const char* message;
    } rows[] = {
        {"not JSON", "{\"metadata\": ", ""},
        {"empty text", "", ""},
        {"nested past the reader's limit", std::string(5000, '[') + std::string(5000, ']'), ""},
        {"top level an array", "[]", "the top-level value is not an object"},
        {"top level a number", "5", "the top-level value is not an object"},
        {"metadata an array", R"({"metadata": [], "textures": {}})", "\"metadata\" is not an object"},
        {"textures an array", R"({"metadata": {"size": {"x": 256, "y": 128}}, "textures": []})",
         "\"textures\" is not an object"},
        {"entry a number", atlas(kSize256x128, R"("a.png": 5)"), "entry 'a.png' is not an object"},
        {"size a string", atlas(kSize256x128, entry("a.png", R"("size": "big")")), "\"size\" that is not an object"},
        {"size member a string", atlas(kSize256x128, entry("a.png", R"("size": {"x": "1"})")),
         "\"size\" \"x\" that is not a 32-bit number"},
        {"origin member an array", atlas(kSize256x128, entry("a.png", R"("origin": {"y": [1]})")),
         "\"origin\" \"y\" that is not a 32-bit number"},
        {"size beyond 32 bits", atlas(kSize256x128, entry("a.png", R"("size": {"x": 1e20})")),
         "\"size\" \"x\" that is not a 32-bit number"},
        {"integer beyond 32 bits", atlas(kSize256x128, entry("a.png", R"("origin": {"x": 4294967296})")),
         "\"origin\" \"x\" that is not a 32-bit number"},
        {"name a number", atlas(kSize256x128, R"("a.png": {"name": 5})"), "\"name\" that is not a string"},
        {"name an object", atlas(kSize256x128, R"("a.png": {"name": {}})"), "\"name\" that is not a string"},
        {"rotated a string", atlas(kSize256x128, entry("a.png", R"("rotated": "yes")")),
         "\"rotated\" that is not a boolean"},
        {"no size at all", atlas("", entry("a.png", R"("size": {"x": 1, "y": 1})")),
         "atlas size 0 x 0 is not positive"},
        {"size given as reals", atlas(R"("size": {"x": 256.0, "y": 128})", ""), "atlas size 0 x 128 is not positive"},
        {"negative size", atlas(R"("size": {"x": 256, "y": -1})", ""), "atlas size 256 x -1 is not positive"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The map starts with an entry of its own, so the test can tell a map that was left alone
        // from one that was cleared or partly filled.
        std::map<URI, Matrix4> out{{URI("keep://me"), Matrix4::identity()}};
        LogCapture log;
        EXPECT_FALSE(engine::detail::parseAtlas(row.text, URI("data://bad.atlas"), out));
        EXPECT_EQ(out.size(), 1u) << "left as it was";
        if (*row.message) {
            ASSERT_EQ(log.lines().size(), 1u) << log.joined();
            // Position 0 means that the line begins with the loader and the file's name, not
            // merely that it mentions them.
            EXPECT_EQ(log.lines()[0].find("AtlasDataLoader::load - 'data://bad.atlas': "), 0u) << log.joined();
            EXPECT_TRUE(log.contains(row.message)) << log.joined();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }
}

TEST(JSONDataPacker, PlacesOnlyWhatItFindsAndOnlyOnceSized) {
    Json::Value textures;
    ASSERT_TRUE(
        engine::detail::parseJson(R"({"a.png": {"size": {"x": 8, "y": 8}, "origin": {"x": 8}}, "b": 3})", textures));
    engine::JSONDataPacker packer("sprites/", textures, false);
    // Matrices are fractions of the atlas size, so before setTextureSize there is nothing to
    // divide by and the placement is marked invalid.
    EXPECT_FALSE(packer.place(URI("x", "sprites/a.png"), {0, 0}).valid) << "no atlas size yet";
    packer.setTextureSize({16, 16});
    // The origin passed in is ignored in favour of the one in the JSON, where the missing y reads
    // as 0. With a 16 x 16 atlas, both the size 8 and the origin 8 become 0.5.
    const auto placed = packer.place(URI("x", "sprites/a.png"), {99, 99});
    ASSERT_TRUE(placed.valid);
    EXPECT_EQ(placed.origin, (engine::Vector2<int>{8, 0}));
    EXPECT_EQ(placed.matrix.m[0], 0.5f);
    EXPECT_EQ(placed.matrix.m[3], 0.5f);
    EXPECT_FALSE(packer.place(URI("x", "sprites/b"), {0, 0}).valid) << "not an object";
    EXPECT_FALSE(packer.place(URI("x", "sprites/c.png"), {0, 0}).valid) << "missing";
    // The prefix "sprites/" is 8 characters long and "a.png" only 5, so cutting it off leaves no
    // name that could match, although the entry exists.
    EXPECT_FALSE(packer.place(URI("x", "a.png"), {0, 0}).valid) << "the prefix is cut by length";

    engine::JSONDataPacker topLeft("", textures, true);
    topLeft.setTextureSize({16, 16});
    // The entry sits at y = 0 from the top with height 8, so counted from the bottom its origin is
    // 16 - 0 - 8 = 8.
    EXPECT_EQ(topLeft.place(URI("x", "a.png"), {0, 0}).origin, (engine::Vector2<int>{8, 8}));
}

// ---------------------------------------------------------------------------------
// Through the resource manager

class AtlasLoading : public engine::testing::DataScheme {};

TEST_F(AtlasLoading, LoadsOnceAndSharesTheData) {
    put("ui.atlas", atlas(std::string(R"("scheme": "texture", )") + kSize256x128,
                          entry("a.png", R"("size": {"x": 1, "y": 1})") + ", " + entry("b.png", R"("rotated": true)")));
    engine::Resources& resources = engine::Resources::get();
    auto loaded = resources.load(URI("data://ui.atlas"));
    auto data = engine::TextureAtlasData::exactCastShared(loaded);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->getUri(), URI("data://ui.atlas"));
    EXPECT_EQ(data->getLoader(), &engine::AtlasDataLoader::instance());
    // The entry b.png has no size and still counts: an absent size reads as zero, which is
    // allowed.
    ASSERT_EQ(data->subTextures.size(), 2u);
    // The address of the stored matrix is kept so that the check after the second load can show
    // the map was not built anew.
    const Matrix4* a = &data->subTextures.at(URI("texture", "a.png"));
    EXPECT_EQ(resources.load(URI("data://ui.atlas")), loaded);
    EXPECT_EQ(&data->subTextures.at(URI("texture", "a.png")), a);
    EXPECT_EQ(resources.findLoaded(URI("data://ui.atlas")), loaded);
}

TEST_F(AtlasLoading, FailuresAreNotRemembered) {
    engine::Resources& resources = engine::Resources::get();
    LogCapture log;
    EXPECT_FALSE(resources.load(URI("data://late.atlas")));
    EXPECT_EQ(log.count("Resources::load - Unable to load 'data://late.atlas'"), 1u) << log.joined();
    // Nothing is left under the URI, not even a NullResource like the one that marks a failed
    // animation, so the next load goes back to the file.
    EXPECT_FALSE(resources.findLoaded(URI("data://late.atlas")));

    put("late.atlas", R"({"metadata": [}")");
    EXPECT_FALSE(resources.load(URI("data://late.atlas")));
    put("late.atlas", atlas("", ""));
    EXPECT_FALSE(resources.load(URI("data://late.atlas")));
    // The log runs through the whole test. Only the text without a size gives this line; the
    // broken JSON before it fails earlier, without reaching the size check.
    EXPECT_EQ(log.count("AtlasDataLoader::load - 'data://late.atlas': atlas size 0 x 0 is not positive"), 1u);

    put("late.atlas", atlas(kSize256x128, ""));
    auto data = engine::TextureAtlasData::exactCastShared(resources.load(URI("data://late.atlas")));
    ASSERT_TRUE(data) << "the file is read again on every load until it works";
    // An atlas without entries is valid as long as its size is positive.
    EXPECT_TRUE(data->subTextures.empty());
}

TEST_F(AtlasLoading, FoundOnlyUnderItsOwnFullName) {
    put("ui.atlas", atlas(kSize256x128, ""));
    engine::Resources& resources = engine::Resources::get();
    engine::Files::SchemeInfo scheme;
    scheme.scheme = "data";
    scheme.append_extensions = {"atlas"};
    // The same setting lets animations load without their extension. For an atlas it must have no
    // effect, so only the full name below succeeds.
    resources.setAppendExtensions({scheme});
    EXPECT_FALSE(resources.load(URI("data://ui"), nullptr, true));
    EXPECT_TRUE(resources.load(URI("data://ui.atlas")));
}

TEST(AtlasLoader, RegisteredForItsExtension) {
    engine::Resources& resources = engine::Resources::get();
    const auto& atlasLoaders = resources.getExtensionLoaders("atlas");
    // Exactly one loader may answer for the extension, and it has to be the shared instance that
    // loaded atlases report as their loader.
    ASSERT_EQ(atlasLoaders.size(), 1u);
    EXPECT_EQ(atlasLoaders[0].loader, &engine::AtlasDataLoader::instance());
    EXPECT_EQ(atlasLoaders[0].priority, 50);
    EXPECT_EQ(engine::AtlasDataLoader::classInfo().name, std::string("engine::AtlasDataLoader"));
    EXPECT_EQ(engine::TextureAtlasData::classInfo().name, std::string("engine::TextureAtlasData"));
    EXPECT_TRUE(engine::TextureAtlasData::classInfo().isKindOf(engine::Resource::classInfo()));
    EXPECT_TRUE(engine::AtlasDataLoader::classInfo().isKindOf(engine::ResourceLoader::classInfo()));
}

}  // namespace

// An entry with a negative size is refused with a line naming the file and the
// entry (once its region came out far outside the atlas); zero sizes and numbers
// beyond the float range of no consequence still load.
TEST(AtlasRefusal, NegativeSizesAreRefusedNamingTheFileAndEntry) {
    // -1073741824 is -2^30 and fits in 32 bits, so only the check for negative sizes can catch it,
    // whereas 1e39 already fails the range check. The origin of -1000 in the same row is not what
    // gets reported. A size of -0.0 becomes 0 and loads.
    struct Row {
        const char* what;
        std::string text;
        const char* message;  // empty: the file loads
    } rows[] = {
        {"negative width", atlas(kSize256x128, entry("a.png", R"("size": {"x": -1, "y": 4})")),
         "entry 'a.png' has a negative \"size\""},
        {"negative height, top left",
         atlas(std::string(kSize256x128) + R"(, "coordinate_system": "top_left")",
               entry("b.png", R"("size": {"x": 4, "y": -1073741824}, "origin": {"x": -1000})")),
         "entry 'b.png' has a negative \"size\""},
        {"negative real", atlas(kSize256x128, entry("c.png", R"("size": {"x": 2, "y": -0.5e1})")),
         "entry 'c.png' has a negative \"size\""},
        {"real past the 32-bit range", atlas(kSize256x128, entry("d.png", R"("size": {"x": 1e39})")),
         "\"size\" \"x\" that is not a 32-bit number"},
        {"zero size", atlas(kSize256x128, entry("e.png", R"("size": {"x": 0, "y": 0})")), ""},
        {"negative zero", atlas(kSize256x128, entry("f.png", R"("size": {"x": -0.0, "y": 1})")), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::map<URI, Matrix4> out;
        LogCapture log;
        const bool loaded = engine::detail::parseAtlas(row.text, URI("data://ui.atlas"), out);
        // A row without a message is one that must load, so a single comparison covers both kinds.
        EXPECT_EQ(loaded, !*row.message);
        if (*row.message) {
            ASSERT_EQ(log.lines().size(), 1u) << log.joined();
            EXPECT_EQ(log.lines()[0].find("AtlasDataLoader::load - 'data://ui.atlas': "), 0u) << log.joined();
            EXPECT_TRUE(log.contains(row.message)) << log.joined();
            EXPECT_TRUE(out.empty());
        }
        // Refused rows have an empty map and skip this loop. For the rows that load, a zero size
        // must still give finite elements, because the division is by the atlas's size and not by
        // the entry's.
        for (const auto& [uri, matrix] : out) {
            for (float element : matrix.m) EXPECT_TRUE(std::isfinite(element)) << uri.toString();
        }
    }
}
