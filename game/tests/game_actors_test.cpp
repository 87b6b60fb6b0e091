// The main game's pause, the walls' scrolling strips and the ticker's digit row,
// read from the vertices their dynamic meshes upload.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/scene/actor.h"
#include "game/main_game.h"
#include "game/tests/game_scene_fixture.h"
#include "game/ticker.h"
#include "game/walls.h"

namespace {

using game_test::drawnVertices;
using game_test::Vertex;

// Adds nothing to the shared fixture; it only gives the pause tests a suite name of their own.
class MainGamePause : public game_test::GameSceneTest {};

TEST_F(MainGamePause, PausingFreezesOnlyTheSceneAndResumingRestoresExactlyOne) {
    auto* game = new kt::MainGame;
    engine::ActorBase::spawn(engine.getRoot(), game);
    // The scene exists only once the game is spawned: before that getScene() gives null, as the
    // next test shows.
    engine::ActorBase* scene = game->getScene();
    ASSERT_NE(scene, nullptr);
    // The script gets this very object as a global, so what Lua assigns can be read back through
    // the C++ pointer.
    qvlb::pushBound(L, game, false);
    lua_setglobal(L, "game");
    // A script slowed the scene before: resuming gives exactly 1, not what it had.
    scene->setDeltaTimeFactor(0.5f);
    run("game.paused = true; assert(game.paused == true)");
    // Compared exactly, since the factor is assigned and not the result of a calculation.
    EXPECT_EQ(scene->getDeltaTimeFactor(), 0.0f);
    run("game.paused = false; assert(game.paused == false)");
    EXPECT_EQ(scene->getDeltaTimeFactor(), 1.0f);
    // The pause acts on the scene below the game; the game's own factor must stay at 1 throughout.
    EXPECT_EQ(game->getDeltaTimeFactor(), 1.0f);
}

TEST_F(MainGamePause, InitializeClearsTheFlagAndAGameWithoutASceneOnlyStoresIt) {
    // The initialize callback runs inside root:spawn. It sets the flag and reads back true, yet
    // the flag is false once spawn returns, so a pause requested that early does not last.
    run(R"lua(
        game = MainGame()
        game.lua = { initialize = function(_, g) g.paused = true; sawPaused = g.paused end }
        root:spawn(game)
        assert(sawPaused == true and game.paused == false)
    )lua");
    lua_getglobal(L, "game");
    // The object is taken as class_base first and only then cast down to MainGame. The pop removes
    // the stack slot; the global still refers to the object.
    auto* game = static_cast<kt::MainGame*>(static_cast<engine::class_base*>(qvlb::toObject(L, -1)));
    lua_pop(L, 1);
    // The scene did not exist when the script paused: its factor was never set.
    EXPECT_EQ(game->getScene()->getDeltaTimeFactor(), 1.0f);

    // Built on the stack and never spawned, so there is no scene whose factor could change:
    // setPaused has only its flag to store.
    kt::MainGame unspawned;
    unspawned.setPaused(true);
    EXPECT_TRUE(unspawned.isPaused());
    EXPECT_EQ(unspawned.getScene(), nullptr);
}

class WallsMesh : public game_test::GameSceneTest {
protected:
    // The walls come back without a texture, and tick() does nothing until they have one, so a
    // test that wants scrolling must call texture() first.
    kt::Walls* spawnWalls(engine::ActorBase* parent) {
        auto* walls = new kt::Walls;
        engine::ActorBase::spawn(parent, walls);
        return walls;
    }
    void texture(kt::Walls* walls) { walls->setTexture(0, std::make_shared<engine::testing::PlainTexture>()); }
    void expectHeldWhileSpoilt(const std::function<void(kt::Walls&)>& spoil);
};

// The twelve vertices the walls should draw after `offset`, computed apart.
std::vector<Vertex> expectedWalls(double W, double H, double Tx, double Ty, double offset) {
    // The v range covers H / Ty tiles, and a positive offset lowers it, which moves the picture
    // up. For H 480, Ty 64 and offset 10, vb is -0.15625 and vt is 7.34375.
    const double vb = -offset / Ty, vt = H / Ty + vb;
    // The world is centred on the origin, with one strip inside each side edge. For 320x480 and
    // strips 16 wide, the left one spans x -160 to -144, the right one 144 to 160, both from y
    // -240 to 240.
    const double l = -W / 2, li = Tx - W / 2, ri = W / 2 - Tx, r = W / 2, t = H / 2, b = -H / 2;
    // Everything is worked out in double and narrowed to float only here, so rounding in the
    // expectation stays small.
    auto v = [](double x, double y, double u, double tv) { return Vertex{float(x), float(y), 0, float(u), float(tv)}; };
    // Each strip is two triangles of three vertices, left strip first. u is 0 at the outer edge
    // and 1 at the inner edge on both sides, so the right strip mirrors the left. The order
    // matters, because expectVertices compares index by index.
    return {v(l, t, 0, vt),  v(l, b, 0, vb),  v(li, b, 1, vb), v(l, t, 0, vt),  v(li, b, 1, vb), v(li, t, 1, vt),
            v(ri, t, 1, vt), v(ri, b, 1, vb), v(r, b, 0, vb),  v(ri, t, 1, vt), v(r, b, 0, vb),  v(r, t, 0, vt)};
}

void expectVertices(const std::vector<Vertex>& actual, const std::vector<Vertex>& expected) {
    // Stops this helper when the counts differ, so the loop cannot index past the shorter list;
    // the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-3);
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-3);
        EXPECT_EQ(actual[i].z, 0.0f);
        EXPECT_NEAR(actual[i].u, expected[i].u, 1e-4);
        EXPECT_NEAR(actual[i].v, expected[i].v, 1e-4);
    }
}

// z is left out here because expectVertices demands exactly 0 for it.
void expectFinite(const std::vector<Vertex>& vertices) {
    for (const Vertex& v : vertices)
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.u) && std::isfinite(v.v));
}

// The ticks are called directly with a chosen dt, so each row's scroll can be computed by hand:
// speed 100 and 0.1 s make 10 units a tick.
TEST_F(WallsMesh, StripsAndScrollFollowTheSizesSpeedAndTime) {
    const struct {
        float W, H, Tx, Ty, speed, dt;
        int ticks;
    } rows[] = {
        {320, 480, 16, 64, 100, 0.1f, 1},       // 10 up: v from -10/64
        {320, 480, 16, 64, 100, 0.1f, 7},       // past one tile: wraps
        {320, 480, 16, 64, -100, 0.1f, 3},      // downwards: offsets in (-Ty, 0]
        {200, 300, 20, 300, 45, 1 / 60.f, 90},  // tile height = world height: drawn once
        {200, 300, 20, 150, 0, 0.5f, 4},        // still: rebuilt with the same coordinates
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.W << "x" << row.H << " tile " << row.Tx << "x" << row.Ty << " speed "
                                          << row.speed << " ticks " << row.ticks);
        kt::Walls* walls = spawnWalls(engine.getRoot());
        texture(walls);
        walls->world_size = {row.W, row.H};
        walls->tile_size = {row.Tx, row.Ty};
        walls->speed = row.speed;
        double offset = 0;
        for (int i = 0; i < row.ticks; ++i) {
            walls->tick(row.dt);
            // fmod keeps the sign of its first operand, so scrolling up stays in [0, Ty) and
            // scrolling down in (-Ty, 0]. Seven steps of 10 on a tile of 64 reach 70 and wrap to
            // 6; three steps of -10 stay at -30.
            offset = std::fmod(offset + double(row.speed) * row.dt, double(row.Ty));
        }
        // The tolerance leaves room for rounding, which adds up over as many as 90 ticks.
        EXPECT_NEAR(walls->getOffset(), offset, 1e-3);
        // The range is checked apart from the value, since an offset of exactly one tile height
        // could pass a comparison with tolerance although it should have wrapped to 0.
        if (row.speed >= 0)
            EXPECT_TRUE(walls->getOffset() >= 0 && walls->getOffset() < row.Ty);
        else
            EXPECT_TRUE(walls->getOffset() <= 0 && walls->getOffset() > -row.Ty);
        expectVertices(drawnVertices(walls->getMesh().get()), expectedWalls(row.W, row.H, row.Tx, row.Ty, offset));
        walls->destroy();
    }
}

TEST_F(WallsMesh, WithoutATextureOrADynamicMeshNothingIsRebuiltOrAdvanced) {
    kt::Walls* walls = spawnWalls(engine.getRoot());
    walls->world_size = {320, 480};
    walls->tile_size = {16, 64};
    walls->speed = 100;
    // Taken after the spawn, so buffers made while the walls were set up do not count; the last
    // check then shows that no later step made another.
    const int made = buffers.made;
    walls->tick(0.1f);
    EXPECT_EQ(walls->getOffset(), 0.0f);
    EXPECT_TRUE(drawnVertices(walls->getMesh().get()).empty());

    texture(walls);
    walls->tick(0.1f);
    // 10 and not 20: the tick without a texture is not made up for later.
    EXPECT_NEAR(walls->getOffset(), 10.0f, 1e-4);
    // A static mesh in its place: the offset stays where it was.
    walls->setMesh(nullptr);
    // With the mesh taken away, a tick that still advanced would reach 20.
    walls->tick(0.1f);
    EXPECT_NEAR(walls->getOffset(), 10.0f, 1e-4);
    EXPECT_EQ(buffers.made, made);
}

TEST_F(WallsMesh, APausedSceneFreezesTheScrollExactly) {
    auto* game = new kt::MainGame;
    engine::ActorBase::spawn(engine.getRoot(), game);
    // Spawned under the game's scene, because the pause reaches actors through the scene's time
    // factor; walls directly under the root would go on scrolling.
    kt::Walls* walls = spawnWalls(game->getScene());
    texture(walls);
    walls->world_size = {320, 480};
    walls->tile_size = {16, 64};
    walls->speed = 37;
    frames(5);
    game->setPaused(true);
    const float frozen = walls->getOffset();
    const std::vector<Vertex> before = drawnVertices(walls->getMesh().get());
    frames(30);
    EXPECT_EQ(walls->getOffset(), frozen);
    const std::vector<Vertex> after = drawnVertices(walls->getMesh().get());
    // The sizes must match before memcmp, which reads the same number of bytes from both lists.
    ASSERT_EQ(after.size(), before.size());
    // A bytewise comparison allows no drift at all, whether or not a paused frame uploads the
    // strips again.
    EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(Vertex)), 0);
    game->setPaused(false);
    frames(1);
    // Any movement will do here: the point is that a single frame after the pause scrolls again.
    EXPECT_NE(walls->getOffset(), frozen);
}

// Walls of 320x480 with strips of 16x64 scrolled one tick at 100; then `spoil` for
// three ticks: nothing is drawn anew, the scroll stays and no vertex is NaN; with the
// sizes and speed back, the next tick scrolls and draws from there.
void WallsMesh::expectHeldWhileSpoilt(const std::function<void(kt::Walls&)>& spoil) {
    kt::Walls* walls = spawnWalls(engine.getRoot());
    texture(walls);
    walls->world_size = {320, 480};
    walls->tile_size = {16, 64};
    walls->speed = 100;
    // One good tick brings the offset to 10, so holding it can be told apart from resetting it to
    // 0.
    walls->tick(0.1f);
    spoil(*walls);
    // Were these ticks not held back, the offset would stand at 40.
    for (int i = 0; i < 3; ++i) walls->tick(0.1f);
    EXPECT_NEAR(walls->getOffset(), 10.0f, 1e-4);
    expectFinite(drawnVertices(walls->getMesh().get()));
    expectVertices(drawnVertices(walls->getMesh().get()), expectedWalls(320, 480, 16, 64, 10));
    // All three fields are put back because a caller's `spoil` may have changed any of them.
    walls->world_size = {320, 480};
    walls->tile_size = {16, 64};
    walls->speed = 100;
    walls->tick(0.1f);
    // 10 plus one step of 10: the time spent spoilt is dropped, not caught up.
    EXPECT_NEAR(walls->getOffset(), 20.0f, 1e-4);
    expectVertices(drawnVertices(walls->getMesh().get()), expectedWalls(320, 480, 16, 64, 20));
    walls->destroy();
}

// A zero tile height would be a divisor for both the v range and the wrap, and fmod of an infinite
// value is NaN. A NaN offset would stay NaN through every later addition, so it must never be
// stored.
TEST_F(WallsMesh, ZeroHeightsAndAnInfiniteStepLeaveNoNaNAndScrollOnceSizesAreSet) {
    const struct {
        const char* name;
        float H, Ty, speed;
    } rows[] = {
        {"tile height 0", 480, 0, 100},
        {"world height 0", 0, 64, 100},
        {"infinite speed", 480, 64, std::numeric_limits<float>::infinity()},
        {"NaN speed", 480, 64, std::numeric_limits<float>::quiet_NaN()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        expectHeldWhileSpoilt([&](kt::Walls& walls) {
            // Each row writes all three fields, but two of them repeat the helper's own 480, 64 or
            // 100, so only the named one is bad.
            walls.world_size.y = row.H;
            walls.tile_size.y = row.Ty;
            walls.speed = row.speed;
        });
    }
}

class TickerMesh : public game_test::GameSceneTest {
protected:
    // The digit size is set after the spawn, so tests start from a ticker that already has its
    // mesh.
    kt::Ticker* spawnTicker(engine::Vector2<float> digit = {10, 20}) {
        auto* ticker = new kt::Ticker;
        engine::ActorBase::spawn(engine.getRoot(), ticker);
        ticker->setDigitSize(digit);
        return ticker;
    }
};

// The quads of `digits` (most significant first) in a row of `n` digits of w×h.
std::vector<Vertex> expectedDigits(const std::vector<int>& digits, int n, float w, float h) {
    std::vector<Vertex> out;
    // The row is centred by its full length `n`, even when fewer digits are drawn. For 12345 with
    // room for three, x starts at -25 and the digits 1, 2, 3 end at 5, left of where the full row
    // would end.
    float x = -0.5f * (w * n);
    for (int d : digits) {
        // The texture holds the ten digits side by side, each a tenth of its width: 7 takes u from
        // 0.7 to 0.8.
        const float u0 = d * 0.1f, u1 = u0 + 0.1f;
        // Two triangles per digit, with v 1 at the top and 0 at the bottom.
        for (Vertex v : {Vertex{x, h / 2, 0, u0, 1}, Vertex{x, -h / 2, 0, u0, 0}, Vertex{x + w, -h / 2, 0, u1, 0},
                         Vertex{x, h / 2, 0, u0, 1}, Vertex{x + w, -h / 2, 0, u1, 0}, Vertex{x + w, h / 2, 0, u1, 1}})
            out.push_back(v);
        x += w;
    }
    return out;
}

// The edge rows: 0 still shows one digit, a capacity of 0 draws none, and the largest 32-bit value
// fills ten.
TEST_F(TickerMesh, DigitRowsFollowTheValueAndTheCapacity) {
    const struct {
        uint32_t value;
        uint32_t maxDigits;
        std::vector<int> drawn;
        int rowLength;
    } rows[] = {
        {0, 8, {0}, 1},
        {7, 8, {7}, 1},
        {120, 8, {1, 2, 0}, 3},
        // Five digits in a row of five, only the leading three drawn.
        {12345, 3, {1, 2, 3}, 5},
        {42, 0, {}, 2},
        {4294967295u, 10, {4, 2, 9, 4, 9, 6, 7, 2, 9, 5}, 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        kt::Ticker* ticker = spawnTicker({10, 20});
        ticker->setMaxDigits(row.maxDigits);
        ticker->setValue(row.value);
        // The mesh is fetched only after both setters, because a change of capacity replaces it.
        expectVertices(drawnVertices(ticker->getMesh().get()), expectedDigits(row.drawn, row.rowLength, 10, 20));
        ticker->destroy();
    }
}

TEST_F(TickerMesh, RebuildsOnlyWhenTheValueSizeOrCapacityChanges) {
    kt::Ticker* ticker = spawnTicker();
    auto* mesh = engine::DynamicMeshResource::fastCast(ticker->getMesh().get());
    // The cast relies on the fixture supplying recording buffers, which count their uploads.
    auto* buffer = static_cast<engine::testing::RecordingMeshBuffer*>(mesh->getBuffer());
    // Spawning and sizing may have uploaded already, so the test counts from here.
    const int start = buffer->uploads;
    ticker->setValue(5);
    ticker->setValue(5);
    // Two calls, one upload: setting the value already shown does nothing.
    EXPECT_EQ(buffer->uploads, start + 1);
    ticker->setDigitSize({12, 20});
    EXPECT_EQ(buffer->uploads, start + 2);
    ticker->setValue(5);
    EXPECT_EQ(buffer->uploads, start + 2);
    // A new capacity: a new mesh, built at once.
    ticker->setMaxDigits(4);
    auto* second = engine::DynamicMeshResource::fastCast(ticker->getMesh().get());
    ASSERT_NE(second, mesh);
    // A new buffer counts from zero, so 1 means the digits were built inside setMaxDigits, without
    // waiting for a tick or a new value.
    EXPECT_EQ(static_cast<engine::testing::RecordingMeshBuffer*>(second->getBuffer())->uploads, 1);
    // Four digits of six vertices each.
    EXPECT_EQ(second->getMaxVertices(), 24u);
}

TEST_F(TickerMesh, AValueBeforeCreatedIsOnlyStoredAndAHugeCapacityIsBounded) {
    kt::Ticker before;
    before.setValue(77);
    EXPECT_EQ(before.getValue(), 77u);
    EXPECT_FALSE(before.getMesh());

    kt::Ticker* ticker = spawnTicker();
    qvlb::pushBound(L, ticker, false);
    lua_setglobal(L, "ticker");
    // 4e9 still fits an unsigned 32-bit integer, so the property must read back as given, although
    // the mesh is not made that large.
    run(R"lua(
        ticker.max_digits = 4e9
        assert(ticker.max_digits == 4e9, ticker.max_digits)
        ticker.value = 1234567890
        ticker.value = 4294967295
        assert(ticker.value == 4294967295, ticker.value)
    )lua");
    auto* mesh = engine::DynamicMeshResource::fastCast(ticker->getMesh().get());
    ASSERT_NE(mesh, nullptr);
    // Ten digits of six vertices: no 32-bit value has more digits, so a larger capacity needs no
    // more room.
    EXPECT_EQ(mesh->getMaxVertices(), 60u);
    EXPECT_EQ(drawnVertices(mesh).size(), 60u);
    // In Lua 0/0 is NaN. It, the number out of range and the wrong types are all turned down by
    // the argument check, and the value stays as it was.
    expectErrors({{"ticker.value = 0/0", "bad argument 2 to '<unnamed function>' (unsigned int expected, got number)"},
                  {"ticker.max_digits = 1e300", "(unsigned int expected, got number)"},
                  {"ticker.value = 'x'", "(unsigned int expected, got string)"},
                  {"ticker.digit_size = 3", "(Vector2<float> expected, got number)"}});
    EXPECT_EQ(ticker->getValue(), 4294967295u);
}

// The capacity and the value are checked as the script gave them: a negative one is
// refused naming it (-1 was taken as 4294967295), and a fraction is cut with one line
// (3.5 digits and a value of 12.7 were cut silently).
class TickerRateMessages : public TickerMesh {};

TEST_F(TickerRateMessages, CapacitiesAndValuesAreCheckedAndNamedAsGiven) {
    kt::Ticker* ticker = spawnTicker();
    qvlb::pushBound(L, ticker, false);
    lua_setglobal(L, "ticker");
    run("ticker.max_digits = 6 ticker.value = 42");
    // Drops whatever the setup wrote, so the check for an empty log below covers the refusals
    // alone.
    log.clear();
    // The sign is judged before any cutting, so -0.5 is refused and not turned into 0. Minus
    // infinity and 2^32, one past the largest value, fail the earlier type check and get its
    // general message.
    expectErrors({
        {"ticker.max_digits = -1", "max_digits: -1 is refused: the count must not be negative"},
        {"ticker.max_digits = -0.5", "max_digits: -0.5 is refused: the count must not be negative"},
        {"ticker.max_digits = -2147483648", "max_digits: -2147483648 is refused: the count must not be negative"},
        {"ticker.value = -1", "value: -1 is refused: the number shown must not be negative"},
        {"ticker.value = -0.25", "value: -0.25 is refused: the number shown must not be negative"},
        {"ticker.value = -1/0", "(unsigned int expected, got number)"},
        {"ticker.max_digits = 2^32", "(unsigned int expected, got number)"},
    });
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    EXPECT_EQ(ticker->getMaxDigits(), 6u);
    EXPECT_EQ(ticker->getValue(), 42u);

    // The rows share one ticker and build on each other: each lists both properties as they stand
    // after its assignment. Numeric strings are taken as numbers, -0 counts as 0 without a line,
    // and 4294967295.5 is accepted because its whole part still fits.
    const struct {
        const char* assignment;
        uint32_t digits, value;
        const char* line;  // null: none
    } rows[] = {
        {"ticker.max_digits = 3.5", 3, 42, "max_digits: 3.5 digits is cut to the whole number 3"},
        {"ticker.value = 12.7", 3, 12, "value: 12.7 is cut to the whole number 12"},
        {"ticker.value = '7.5'", 3, 7, "value: 7.5 is cut to the whole number 7"},
        {"ticker.value = 4294967295.5", 3, 4294967295u, "value: 4294967295.5 is cut to the whole number 4294967295"},
        {"ticker.max_digits = 0", 0, 4294967295u, nullptr},
        {"ticker.max_digits = 4", 4, 4294967295u, nullptr},
        {"ticker.value = -0", 4, 0, nullptr},
        {"ticker.value = 1234", 4, 1234, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.assignment);
        log.clear();
        run(row.assignment);
        EXPECT_EQ(ticker->getMaxDigits(), row.digits);
        EXPECT_EQ(ticker->getValue(), row.value);
        if (row.line) {
            EXPECT_EQ(log.count(row.line), 1u) << log.joined();
            // Together with the count above, this proves the cut is reported once and nothing else
            // is written.
            EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }
    // The value taken is the one drawn: 1234 in four digits.
    auto* mesh = engine::DynamicMeshResource::fastCast(ticker->getMesh().get());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(drawnVertices(mesh).size(), 24u);
}

// Derives from WallsMesh for expectHeldWhileSpoilt. The ticker test below shares the suite and
// builds its ticker by hand, as spawnTicker belongs to another fixture.
class WallsNonFinite : public WallsMesh {};

// A width or strip width that is not finite draws nothing new and does not scroll:
// the strips stay as they were, and the next finite sizes rebuild them.
TEST_F(WallsNonFinite, SizesThatAreNotFiniteLeaveTheStripsAsTheyWere) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        float W, Tx;
    } rows[] = {
        {"infinite width", inf, 16},        {"NaN width", nan, 16},        {"negative infinite width", -inf, 16},
        {"infinite strip width", 320, inf}, {"NaN strip width", 320, nan},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Heights and speed stay good here. The widths enter only the x coordinates, so this shows
        // that the scroll waits even when the offset itself could be computed.
        expectHeldWhileSpoilt([&](kt::Walls& walls) {
            walls.world_size.x = row.W;
            walls.tile_size.x = row.Tx;
        });
    }
}

// The ticker likewise: a digit size that is not finite, or a row too wide for a float,
// keeps the digits drawn; a finite size then draws the value set meanwhile.
TEST_F(WallsNonFinite, TickerDigitSizesThatAreNotFiniteKeepTheDigitsDrawn) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // 3e38 is a finite float, but two such digits make a row of 6e38, past the largest float of
    // about 3.4e38. Checking each digit's size alone would let it through.
    const engine::Vector2<float> sizes[] = {{inf, 20}, {nan, 20}, {10, inf}, {10, nan}, {3e38f, 20}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.x << " x " << size.y);
        auto* ticker = new kt::Ticker;
        engine::ActorBase::spawn(engine.getRoot(), ticker);
        ticker->setDigitSize({10, 20});
        ticker->setValue(42);
        ticker->setDigitSize(size);
        // The new value is stored but not drawn: the mesh must still show 42 in a row of two at
        // the old size.
        ticker->setValue(12345);
        expectFinite(drawnVertices(ticker->getMesh().get()));
        expectVertices(drawnVertices(ticker->getMesh().get()), expectedDigits({4, 2}, 2, 10, 20));
        // This is the size last drawn, yet the digits must be rebuilt, because the value has
        // changed since.
        ticker->setDigitSize({10, 20});
        expectVertices(drawnVertices(ticker->getMesh().get()), expectedDigits({1, 2, 3, 4, 5}, 5, 10, 20));
        ticker->destroy();
    }
}

}  // namespace
