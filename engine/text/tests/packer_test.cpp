/*
 * Checks the shelf packer against placements worked out by hand: items go in through add, pack
 * places them in a fixed area, and find returns the rectangle of a key. The growth tests hand the
 * same packer to packGrowing with a pixel count and a maximum size, and it enlarges the area until
 * the items fit or no step is left. The last test covers the arithmetic that turns an atlas cell
 * into texture coordinates. The tests share no state, so their order does not matter.
 */
#include "engine/text/packer.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/text/glyph_atlas.h"

namespace engine {
namespace {

struct Item {
    uint32_t key;
    int w, h;
};
struct Placed {
    uint32_t key;
    int x, y;
};

TEST(ShelfPacker, PackingRows) {
    struct Row {
        const char* what;
        Vector2<int> area;
        std::vector<Item> items;
        // What pack must return. An empty packer counts as a failure, just like an item left
        // without a place.
        bool packs;
        // Where items landed (also after a failed pack: those placed before it).
        std::vector<Placed> placed;
    } rows[] = {
        {"tallest first; the last opens a shelf at y 30 and finds no height",
         {32, 32},
         {{1, 10, 30}, {2, 20, 20}, {3, 30, 10}},
         false,
         {{1, 0, 0}, {2, 10, 0}}},
        {"an item exactly as large as the area", {32, 32}, {{7, 32, 32}}, true, {{7, 0, 0}}},
        {"an item wider than the area, however low", {32, 1000}, {{1, 33, 1}}, false, {}},
        {"a new shelf starts at the first shelf's bottom",
         {32, 32},
         {{1, 20, 16}, {2, 20, 10}},
         true,
         {{1, 0, 0}, {2, 0, 16}}},
        {"nothing to pack", {32, 32}, {}, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        packer_shelf packer(row.area);
        for (const Item& item : row.items) packer.add(item.key, item.w, item.h);
        EXPECT_EQ(packer.pack(), row.packs);
        // Keys left out of the list are not looked up. In the first row the widths 10 + 20 leave 2
        // of 32 pixels, so key 3 needs a shelf at y 30, and its 10 rows would end at 40.
        for (const Placed& p : row.placed) {
            auto rect = packer.find(p.key);
            ASSERT_TRUE(rect);
            EXPECT_EQ(rect->min.x, p.x) << "key " << p.key;
            EXPECT_EQ(rect->min.y, p.y) << "key " << p.key;
        }
    }
}

TEST(ShelfPacker, ItemsKeepTheirSizeAndTheFirstAddOfAKeyWins) {
    packer_shelf packer({64, 64});
    packer.add(65, 10, 12);
    // A second size for key 65; the 10 × 12 expected below shows that it was ignored.
    packer.add(65, 40, 40);
    EXPECT_TRUE(packer.contains(65));
    EXPECT_FALSE(packer.contains(66));
    EXPECT_FALSE(packer.find(66));
    ASSERT_TRUE(packer.pack());
    auto rect = packer.find(65);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->size.x, 10);
    EXPECT_EQ(rect->size.y, 12);
    EXPECT_EQ(rect->max.x, 10);
    EXPECT_EQ(rect->max.y, 12);
}

TEST(ShelfPacker, EqualHeightsGoInAscendingKeyOrder) {
    packer_shelf packer({100, 100});
    // Added out of order, so that insertion order cannot pass for key order. Key 70 is taller and
    // takes x 0 to 5, and the others follow at 5, 15 and 25.
    for (uint32_t key : {90u, 20u, 50u}) packer.add(key, 10, 10);
    packer.add(70, 5, 20);
    ASSERT_TRUE(packer.pack());
    EXPECT_EQ(packer.find(70)->min.x, 0);
    EXPECT_EQ(packer.find(20)->min.x, 5);
    EXPECT_EQ(packer.find(50)->min.x, 15);
    EXPECT_EQ(packer.find(90)->min.x, 25);
}

TEST(ShelfPacker, GrowthRule) {
    Vector2<int> size{32, 32};
    const Vector2<int> expected[] = {{64, 32}, {64, 64}, {128, 64}, {128, 128}, {256, 128}};
    // Each result is the next input. The width doubles when the sides are equal, the height
    // otherwise.
    for (const Vector2<int>& next : expected) {
        size = growAtlasSize(size);
        EXPECT_EQ(size.x, next.x);
        EXPECT_EQ(size.y, next.y);
    }
}

TEST(ShelfPacker, GrowthSkipsSizesTooSmallByAreaThenGrowsOnFailure) {
    // 5000 square pixels: 32 × 32, 64 × 32 and 64 × 64 are too small by area.
    packer_shelf fits({32, 32});
    // 100 × 50 is the 5000 asked for below. 64 × 64 has 4096 pixels, too few; 128 × 64 has 8192
    // and holds the item.
    fits.add(1, 100, 50);
    auto size = packGrowing(fits, 5000, {1024, 1024});
    ASSERT_TRUE(size);
    EXPECT_EQ(size->x, 128);
    EXPECT_EQ(size->y, 64);

    // Too high for 128 × 64: the next step is 128 × 128.
    packer_shelf tall({32, 32});
    tall.add(1, 50, 100);
    size = packGrowing(tall, 5000, {1024, 1024});
    ASSERT_TRUE(size);
    EXPECT_EQ(size->x, 128);
    EXPECT_EQ(size->y, 128);
}

TEST(ShelfPacker, GrowthEndsAtAnyMaximum) {
    struct Row {
        const char* what;
        Vector2<int> maxSize;
        bool withItem;
    } rows[] = {
        {"nothing to pack", {1024, 1024}, false},
        {"a maximum the rule cannot reach", {100, 100}, true},
        {"a maximum the rule cannot reach, nothing to pack", {100, 100}, false},
        {"a maximum below the first size", {16, 16}, true},
        {"an item larger than the maximum", {1024, 1024}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        packer_shelf packer({32, 32});
        // 2000 is wider than each maximum in the table, so growth has to run out.
        if (row.withItem) packer.add(1, 2000, 10);
        EXPECT_FALSE(packGrowing(packer, 20000, row.maxSize));
    }
    // Sizes never pass the maximum: with 100 × 100 the last try is 64 × 64.
    packer_shelf packer({32, 32});
    packer.add(1, 70, 10);
    // 700 is below 32 × 32 = 1024, so the area rules out no size. The width 70 fails at 32 and at
    // 64, and the next step would be 128 wide. The packer keeps the last area tried.
    EXPECT_FALSE(packGrowing(packer, 700, {100, 100}));
    EXPECT_EQ(packer.getAreaSize().x, 64);
    EXPECT_EQ(packer.getAreaSize().y, 64);
}

TEST(ShelfPacker, StyleMarginAndTextureCoordinates) {
    EXPECT_EQ(styleAtlasMargin(1.2f, 2), 8);
    EXPECT_EQ(styleAtlasMargin(0.0f, 2), 4);
    EXPECT_EQ(styleAtlasMargin(-3.0f, 0), 0) << "a negative outline reaches nothing";

    const Rect<int> cell = Rect<int>::fromCorners({0, 0}, {20, 30});
    // The margin of 2 comes off each side before the division by 64: x runs from 2 to 18, y from 2
    // to 28. The cell itself keeps its full 20 × 30.
    const TextGlyphInfo info = atlasCellRecord('A', {}, cell, 2, {64, 64});
    EXPECT_FLOAT_EQ(info.texCoordMin.x, 2.0f / 64);
    EXPECT_FLOAT_EQ(info.texCoordMin.y, 2.0f / 64);
    EXPECT_FLOAT_EQ(info.texCoordMax.x, 18.0f / 64);
    EXPECT_FLOAT_EQ(info.texCoordMax.y, 28.0f / 64);
    EXPECT_FLOAT_EQ(info.cell.max.x, 20.0f);
    EXPECT_FLOAT_EQ(info.cell.max.y, 30.0f);
}

}  // namespace
}  // namespace engine
