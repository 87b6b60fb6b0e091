// Effect documents: loading, compiling keys into segments, refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/effects/tests/effects_fixture.h"
#include "engine/files/messages.h"
#include "proto/qfx.pb.h"

namespace engine::effects::testing {
namespace {

using V3 = Vector3<float>;

// One expected segment, with times in seconds: frame 5 at 10 fps is 0.5.
struct Seg {
    float start;
    V3 from;
    float end;
    V3 to;
    int interp;
};

// Times are compared with float tolerance, values exactly. The size check guards the indexing
// below, but a failed ASSERT leaves only this helper and the calling test goes on.
void expectTrack(const qFXTrack& track, const std::vector<Seg>& want, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(track.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_FLOAT_EQ(track[i].startTime, want[i].start) << i;
        EXPECT_FLOAT_EQ(track[i].endTime, want[i].end) << i;
        EXPECT_EQ(track[i].startValue.asVector3(), want[i].from) << i;
        EXPECT_EQ(track[i].endValue.asVector3(), want[i].to) << i;
        EXPECT_EQ(track[i].interp, want[i].interp) << i;
    }
}

class EffectDocument : public EffectsTest {
protected:
    // The compiled first object of a 10-frame, 10 fps document.
    const qFXEffectSDObject& compile(std::vector<KeySpec> keys) {
        DocumentSpec spec;
        spec.objects.push_back({"o", 0, true, "", std::move(keys), {}});
        effect = loadDocument("doc.qfx", spec);
        EXPECT_TRUE(effect);
        // The reference points into data that the member `effect` keeps alive, so a second
        // compile() in the same test may leave an earlier reference dangling.
        return *effect->getSharedData()->objects.at(0);
    }
    std::shared_ptr<qFXEffectResource> effect;
};

// A document that holds no model (here only a field this format does not know) loads
// empty. One of no bytes at all is refused (see SilentMistakes below).
TEST_F(EffectDocument, DocumentWithoutModelLoadsEmptyAndNeverEnds) {
    put("modelless.qfx", std::string("\x78\x01", 2));
    auto e = load("data://modelless.qfx");
    ASSERT_TRUE(e);
    // Without a model both numbers stay 0 and the duration is infinite. A document that does hold
    // a model is refused for an fps of 0.
    EXPECT_EQ(e->getSharedData()->frameCount, 0);
    EXPECT_EQ(e->getSharedData()->fps, 0);
    EXPECT_TRUE(e->getSharedData()->objects.empty());
    EXPECT_TRUE(std::isinf(e->getDuration()));
}

TEST_F(EffectDocument, ObjectWithoutKeysHoldsDefaults) {
    const auto& o = compile({});
    // A track without keys still gets one segment, so sampling finds a value. It starts at -1,
    // before time 0, and ends with the document: 10 frames / 10 fps = 1 s.
    expectTrack(o.locationTrack, {{-1, {0, 0, 0}, 1.0f, {0, 0, 0}, 0}}, "location");
    expectTrack(o.rotationTrack, {{-1, {0, 0, 0}, 1.0f, {0, 0, 0}, 0}}, "rotation");
    expectTrack(o.scaleTrack, {{-1, {1, 1, 1}, 1.0f, {1, 1, 1}, 0}}, "scale");
    ASSERT_EQ(o.colorTrack.size(), 1u);
    EXPECT_EQ(o.colorTrack[0].startValue.asVector4(), (Color<float>{1, 1, 1, 1}));
}

TEST_F(EffectDocument, OneKeyMidwayHoldsItsValueBothSides) {
    const auto& o = compile({locationKey(5, V3{3, 4, 5})});
    // The key splits the track at 5 / 10 = 0.5 s, and both halves hold its value. Tracks the key
    // doesn't set, such as scale, keep their single default segment.
    expectTrack(o.locationTrack, {{0, {3, 4, 5}, 0.5f, {3, 4, 5}, 0}, {0.5f, {3, 4, 5}, 1.0f, {3, 4, 5}, 0}},
                "location");
    expectTrack(o.scaleTrack, {{-1, {1, 1, 1}, 1.0f, {1, 1, 1}, 0}}, "scale");
}

TEST_F(EffectDocument, KeysAtBothEndsMakeOneSmoothSegment) {
    // The mode 1 given with the second key lands on the segment which that key closes.
    const auto& o = compile({locationKey(0, V3{1, 0, 0}), locationKey(10, V3{2, 0, 0}, 1)});
    expectTrack(o.locationTrack, {{0, {1, 0, 0}, 1.0f, {2, 0, 0}, 1}}, "location");
}

TEST_F(EffectDocument, LaterKeyAtFrameZeroWins) {
    // Two keys at frame 0 leave no segment of zero length: the second value replaces the first and
    // is held to the end.
    const auto& o = compile({locationKey(0, V3{1, 1, 1}), locationKey(0, V3{7, 7, 7})});
    expectTrack(o.locationTrack, {{0, {7, 7, 7}, 1.0f, {7, 7, 7}, 0}}, "location");
}

TEST_F(EffectDocument, DisabledSpriteStillLoadsItsTexture) {
    // The document names just `spark.tex`; the image is looked up under effect/img.
    put("effect/img/spark.tex", "x");
    DocumentSpec spec;
    spec.objects.push_back({"s", 1, false, "spark.tex", {}, {}});
    auto e = loadDocument("sprite.qfx", spec);
    ASSERT_TRUE(e);
    const auto* sprite = dynamic_cast<const qFXEffectSDSpriteObject*>(e->getSharedData()->objects[0].get());
    ASSERT_TRUE(sprite);
    EXPECT_FALSE(sprite->spriteEnabled);
    EXPECT_TRUE(sprite->texture);
    EXPECT_EQ(textures.loads, 1);
}

TEST_F(EffectDocument, EveryLoadIsANewInstanceOverOneDocument) {
    DocumentSpec spec;
    auto a = loadDocument("one.qfx", spec);
    auto b = load("data://one.qfx");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    // The parsed document is shared, while each load gets its own instance, so two effects can
    // play it independently.
    EXPECT_EQ(a->getSharedData(), b->getSharedData());
}

// Refusals name the file; none of them leaves a resource.
TEST_F(EffectDocument, InvalidDocumentsAreRefusedNamingTheFile) {
    DocumentSpec good;
    good.objects.push_back({"o", 0, true, "", {locationKey(3, V3{1, 2, 3})}, {}});
    const std::string bytes = writeEffectDocument(good);
    DocumentSpec zeroFps = good, negativeFps = good;
    // Key times are frames divided by fps, so neither 0 nor a negative rate gives usable ones.
    zeroFps.fps = 0;
    negativeFps.fps = -5;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"fps0.qfx", writeEffectDocument(zeroFps)},
        {"fpsneg.qfx", writeEffectDocument(negativeFps)},
        {"truncated.qfx", bytes.substr(0, bytes.size() - 3)},
        {"random.qfx", std::string("\xff\xff\xff\xff\x0f\x13\x77", 7)},
        {"missing_required.qfx", std::string("\xa2\x01\x02\x08\x01", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that an earlier refusal can't satisfy this row's check.
        log.clear();
        put(c.name, c.bytes);
        EXPECT_FALSE(load(std::string("data://") + c.name));
        EXPECT_TRUE(log.contains(std::string("qFXEffectResourceLoader::load - File 'data://") + c.name +
                                 "' is not a valid qFX document"))
            << log.joined();
    }
    log.clear();
    // A missing file has its own message, apart from the one for invalid content.
    EXPECT_FALSE(load("data://absent.qfx"));
    EXPECT_TRUE(log.contains("qFXEffectResourceLoader::load - File 'data://absent.qfx' does not exist"));
}

// An empty file and a negative length used to load: an effect that played for
// ever, or never, without a word. A length of 0 frames is an effect that ends at once.
using SilentMistakes = EffectDocument;
TEST_F(SilentMistakes, AnEmptyDocumentOrANegativeFrameCountIsRefusedNamingIt) {
    DocumentSpec negative, zero;
    negative.frameCount = -1;
    zero.frameCount = 0;
    const struct {
        const char* name;
        std::string bytes;
        const char* why;  // null: loads
    } rows[] = {
        {"empty.qfx", "", "the file is empty"},
        {"negative.qfx", writeEffectDocument(negative), "its frame count is negative"},
        {"zero.qfx", writeEffectDocument(zero), nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        put(row.name, row.bytes);
        auto effect = load(std::string("data://") + row.name);
        // Loading must fail exactly for the rows that give a reason.
        EXPECT_EQ(effect == nullptr, row.why != nullptr);
        if (row.why) {
            EXPECT_TRUE(
                log.contains(std::string("File 'data://") + row.name + "' is not a valid qFX document: " + row.why))
                << log.joined();
        }
    }
}

// Deep nesting through the generator: refused (or, if the parser took it, loaded
// and sampled) without a crash.
TEST_F(EffectDocument, ThousandDeepObjectsFailCleanly) {
    ObjectSpec leaf;
    for (int i = 0; i < 1000; ++i) {
        ObjectSpec parent;
        // Each pass wraps the chain so far in a new parent. Moving it avoids copying the whole
        // chain a thousand times.
        parent.children.push_back(std::move(leaf));
        leaf = std::move(parent);
    }
    DocumentSpec spec;
    spec.objects.push_back(std::move(leaf));
    // Protobuf's C++ parser accepts 100 nested levels by default, far fewer than this.
    EXPECT_FALSE(loadDocument("deep.qfx", spec));
    EXPECT_TRUE(log.contains("is not a valid qFX document"));
}

// A seeded byte-flip loop: every mutation either loads and samples or is refused.
TEST_F(EffectDocument, MutatedDocumentsLoadOrFailCleanly) {
    DocumentSpec spec;
    KeySpec turn;
    turn.frame = 8;
    turn.rotation = V3{0, 0, 90};
    turn.rotationMode = 3;
    // A child, several kinds of key and different modes give the flips more of the format to hit.
    ObjectSpec child{"c", 0, true, "", {locationKey(2, V3{1, 1, 1}, 2), turn}, {}};
    spec.objects.push_back(
        {"o",
         0,
         true,
         "",
         {locationKey(0, V3{0, 0, 0}), locationKey(5, V3{4, 0, 0}, 1), colorKey(10, Color<float>{2, 0.5f, 0, 1})},
         {child}});
    const std::string bytes = writeEffectDocument(spec);
    // The fixed seed makes a failing mutation repeatable.
    std::mt19937 rng(1234);
    qFXEffectResourceLoader& loader = qFXEffectResourceLoader::instance();
    int loaded = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string mutated = bytes;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // The XOR value runs from 1 to 255, never 0, so each flip changes its byte. Two flips on
        // the same byte can still cancel out.
        for (int f = 0; f < flips; ++f) mutated[rng() % mutated.size()] ^= static_cast<char>(1 + rng() % 255);
        // Calls the parser directly, so the 3000 variants need no files.
        auto data = loader.parse(URI("data://m.qfx"), URI("data://m.qfx"), mutated.data(), mutated.size());
        if (!data) continue;
        ++loaded;
        std::vector<const qFXEffectSDObject*> stack;
        for (const auto& o : data->objects) stack.push_back(o.get());
        // An explicit stack walks the whole tree, so children are sampled as well as top-level
        // objects.
        while (!stack.empty()) {
            const qFXEffectSDObject* o = stack.back();
            stack.pop_back();
            // Times before the start, at both ends, between keys, far past the end and not a
            // number.
            for (float t : {-1.0f, 0.0f, 0.33f, 1.0f, 1e9f, NAN})
                for (int p = 1; p <= 4; ++p) (void)qFXEffectSDObject::sample(*o, t, p);
            for (const auto& c : o->children) stack.push_back(c.get());
        }
    }
    // If each mutation were refused, the sampling above would never have run.
    EXPECT_GT(loaded, 0);
}

// Keys out of order or repeated make segments that end before they start; the
// sampler holds their end value instead of dividing by zero.
TEST_F(EffectDocument, SegmentsWithoutLengthSampleTheirEnd) {
    // In key order the times are 0.5, 0.5 and 0.2 s: one segment has no length and the next runs
    // backwards.
    const KeySpec a = locationKey(5, V3{1, 0, 0}), b = locationKey(5, V3{2, 0, 0}), c = locationKey(2, V3{3, 0, 0});
    const auto& o = compile({a, b, c});
    for (float t : {0.0f, 0.2f, 0.5f, 0.7f, 1.0f}) {
        const V3 v = qFXEffectSDObject::sample(o, t, 1).asVector3();
        EXPECT_TRUE(std::isfinite(v.x)) << t;
    }
    // The segment from 0 to 0.5 s also ends here, and its value (1, 0, 0) wins over the second
    // key's (2, 0, 0).
    EXPECT_EQ(qFXEffectSDObject::sample(o, 0.5f, 1).asVector3(), (V3{1, 0, 0}));
}

}  // namespace
}  // namespace engine::effects::testing
