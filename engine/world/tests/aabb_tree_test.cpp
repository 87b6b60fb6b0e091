// The bounding-box tree: its shape on small fixtures, refinement and rebuild, ray
// casts on edge cases, and long seeded sequences of every operation checked after
// each step against the tree's invariants and, for casts, against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/foundation/testing/log_capture.h"
#include "engine/world/render/aabb_tree.h"
#include "engine/world/tests/tree_checks.h"

namespace engine::hydra::testing {
namespace {

using Node = AABBTree::Node;

AABB<float> box(float x0, float y0, float z0, float x1, float y1, float z1) { return {{x0, y0, z0}, {x1, y1, z1}}; }
AABB<float> cube(float x, float y, float z, float half = 0.5f) {
    return box(x - half, y - half, z - half, x + half, y + half, z + half);
}

void* tag(int value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

std::vector<void*> hitTags(const std::vector<Node*>& hits) {
    std::vector<void*> tags;
    for (const Node* hit : hits) tags.push_back(hit->userData());
    return tags;
}

TEST(WorldAabbTree, SmallTreesTakeTheShapeTheInsertionRulesGive) {
    AABBTree tree;
    Node* a = tree.addLeaf(cube(0, 0, 0), tag(1));
    EXPECT_EQ(tree.getRoot(), a);
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(a->userData(), tag(1));

    // A second leaf: one inner node, the old leaf first, the union box.
    Node* b = tree.addLeaf(cube(4, 0, 0), tag(2));
    const Node* root = tree.getRoot();
    ASSERT_FALSE(root->isLeaf());
    EXPECT_EQ(root->children[0], a);
    EXPECT_EQ(root->children[1], b);
    EXPECT_TRUE(root->box.min == (Vector3<float>{-0.5f, -0.5f, -0.5f}));
    EXPECT_TRUE(root->box.max == (Vector3<float>{4.5f, 0.5f, 0.5f}));

    // Exactly between the two: the tie goes to the second child.
    Node* c = tree.addLeaf(cube(2, 0, 0), tag(3));
    EXPECT_EQ(tree.getRoot()->children[0], a);
    EXPECT_EQ(c->parent->children[0], b);
    EXPECT_EQ(c->parent->children[1], c);
    EXPECT_TRUE(treeIsSound(tree, 3));

    // A box inside the leaf's own changes nothing, not even the leaf's box.
    const Node* rootBefore = tree.getRoot();
    tree.moveLeaf(a, cube(0, 0, 0, 0.25f));
    EXPECT_EQ(tree.getRoot(), rootBefore);
    EXPECT_EQ(a->box.min.x, -0.5f);
    // One outside moves it: the tree stays sound and the leaf has the new box.
    tree.moveLeaf(a, cube(10, 0, 0));
    EXPECT_EQ(a->box.min.x, 9.5f);
    EXPECT_TRUE(treeIsSound(tree, 3));

    tree.eraseLeaf(c);
    tree.eraseLeaf(b);
    EXPECT_EQ(tree.getRoot(), a);
    EXPECT_EQ(a->parent, nullptr);
    tree.eraseLeaf(a);
    EXPECT_EQ(tree.getRoot(), nullptr);
    EXPECT_EQ(tree.getLeafCount(), 0);
}

TEST(WorldAabbTree, RefinementMakesOnePassPerCountOrPerLeaf) {
    AABBTree tree;
    for (int i = 0; i < 9; ++i) tree.addLeaf(cube(float(i * 3 % 7), float(i), 0), tag(i));
    tree.refine(0);
    EXPECT_EQ(tree.getRefinePath(), 0u);
    tree.refine(2);
    EXPECT_EQ(tree.getRefinePath(), 2u);
    tree.refine(-1);
    EXPECT_EQ(tree.getRefinePath(), 11u);
    EXPECT_TRUE(treeIsSound(tree, 9));
    AABBTree empty;
    empty.refine(-1);
    EXPECT_EQ(empty.getRefinePath(), 0u);
}

// Leaves in a row along x: the centre of their union decides the first split.
size_t leavesUnder(const Node* node) {
    return node->isLeaf() ? 1 : leavesUnder(node->children[0]) + leavesUnder(node->children[1]);
}

TEST(WorldAabbTree, RebuildSplitsAboveTheThresholdAndPairsBelowIt) {
    AABBTree tree;
    for (int i = 0; i < 129; ++i) tree.addLeaf(cube(float(i), 0, 0, 0.25f), tag(i));
    tree.rebuild(128);
    EXPECT_TRUE(treeIsSound(tree, 129));
    // The centre is at x = 64: 64 leaves left of it, 65 at or right of it, each set
    // paired bottom-up.
    const Node* root = tree.getRoot();
    EXPECT_EQ(leavesUnder(root->children[0]), 64u);
    EXPECT_EQ(leavesUnder(root->children[1]), 65u);
    EXPECT_LT(root->children[0]->children[0]->box.min.x, 64.0f);
    // Pairing joins neighbours first: two adjacent leaves share a parent.
    const Node* pair = tree.getRoot()->children[0];
    while (!pair->children[0]->isLeaf()) pair = pair->children[0];
    EXPECT_EQ(std::fabs(pair->children[0]->box.min.x - pair->children[1]->box.min.x), 1.0f);

    // Boxes so large that every union's cost overflows a float still pair.
    AABBTree huge;
    for (int i = 0; i < 5; ++i) huge.addLeaf(box(-3e38f, -3e38f, -3e38f, 3e38f, 3e38f, float(i)), tag(i));
    huge.rebuild(128);
    EXPECT_TRUE(treeIsSound(huge, 5));
}

TEST(WorldAabbTree, RayCastEdgeCases) {
    AABBTree tree;
    tree.addLeaf(cube(0, 0, 0), tag(1));
    tree.addLeaf(cube(3, 0, 0), tag(2));
    tree.addLeaf(box(0.5f, -0.5f, -0.5f, 1.5f, 0.5f, 0.5f), tag(3));  // touches 1 at x = 0.5

    std::vector<Node*> hits;
    // Second child first: the walk order, not the distance order.
    tree.castRay({-5, 0, 0}, {5, 0, 0}, hits);
    EXPECT_EQ(hitTags(hits).size(), 3u);
    const Node* root = tree.getRoot();
    EXPECT_EQ(hits.front()->userData(), (root->children[1]->isLeaf() ? root->children[1]->userData()
                                                                     : root->children[1]->children[1]->userData()));

    const struct {
        Vector3<float> from;
        Vector3<float> to;
        std::set<void*> expected;
    } rows[] = {
        // A segment of no length: the boxes that strictly contain its point.
        {{0, 0, 0}, {0, 0, 0}, {tag(1)}},
        {{0.5f, 0, 0}, {0.5f, 0, 0}, {}},
        // Parallel to an axis, inside the other two slabs.
        {{3, 0.25f, -9}, {3, 0.25f, 9}, {tag(2)}},
        {{3, 0.75f, -9}, {3, 0.75f, 9}, {}},
        // Stops short, and starts past.
        {{-5, 0, 0}, {-1, 0, 0}, {}},
        {{5, 0, 0}, {9, 0, 0}, {}},
        // Backwards.
        {{5, 0, 0}, {2, 0, 0}, {tag(2)}},
        {{1, 2, 0}, {1, -2, 0}, {tag(3)}},
    };
    for (const auto& row : rows) {
        hits.clear();
        tree.castRay(row.from, row.to, hits);
        const std::vector<void*> tags = hitTags(hits);
        EXPECT_EQ(std::set<void*>(tags.begin(), tags.end()), row.expected)
            << "(" << row.from.x << ", " << row.from.y << ", " << row.from.z << ") to (" << row.to.x << ", " << row.to.y
            << ", " << row.to.z << ")";
        EXPECT_EQ(tags.size(), row.expected.size());
    }
    // The list is appended to, not cleared.
    hits.assign(1, nullptr);
    tree.castRay({0, 0, 0}, {0, 0, 0}, hits);
    EXPECT_EQ(hits.size(), 2u);
}

// Cubes added left to right each descend to the last one added, so the tree is a
// chain 300 deep: a cast along it holds one node per level on its stack and grows
// the stack past its first 128 and 256 entries on the way, before writing there.
TEST(WorldAabbTree, ACastThroughAChainDeeperThanTheStackFindsEveryLeaf) {
    constexpr int kLeaves = 300;
    AABBTree tree;
    for (int i = 0; i < kLeaves; ++i) tree.addLeaf(cube(float(2 * i), 0, 0), tag(i + 1));
    ASSERT_TRUE(treeIsSound(tree, kLeaves));
    int depth = 0;
    for (const Node* node = tree.getRoot(); !node->isLeaf(); node = node->children[1]) ++depth;
    ASSERT_GE(depth, kLeaves - 1);
    std::vector<Node*> hits;
    tree.castRay({-5, 0, 0}, {float(2 * kLeaves + 5), 0, 0}, hits);
    ASSERT_EQ(hits.size(), size_t(kLeaves));
    const std::vector<void*> tags = hitTags(hits);
    EXPECT_EQ(std::set<void*>(tags.begin(), tags.end()).size(), size_t(kLeaves));
}

TEST(WorldAabbTree, BoxesThatAreNotFiniteAreRefused) {
    engine::testing::LogCapture log;
    AABBTree tree;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Node* a = tree.addLeaf(cube(0, 0, 0), tag(1));
    tree.addLeaf(cube(5, 0, 0), tag(2));
    EXPECT_EQ(tree.addLeaf(box(0, nan, 0, 1, 1, 1), tag(3)), nullptr);
    EXPECT_EQ(tree.addLeaf(box(0, 0, -inf, 1, 1, 1), tag(4)), nullptr);
    tree.moveLeaf(a, box(0, 0, 0, nan, 1, 1));
    tree.moveLeaf(a, box(0, 0, 0, 1, inf, 1));
    EXPECT_EQ(a->box.min.x, -0.5f);
    EXPECT_EQ(a->box.max.x, 0.5f);
    EXPECT_EQ(tree.getRefusedBoxCount(), 4u);
    EXPECT_TRUE(treeIsSound(tree, 2));
    // One line, however many refusals.
    EXPECT_EQ(log.count("AABBTree::addLeaf - refused a box that is not finite"), 1u) << log.joined();
    EXPECT_EQ(log.count("refused a box"), 1u);
}

// --- Seeded sequences --------------------------------------------------------------------

// A segment against a box in double precision. `margin` grows the box (negative
// shrinks it), so a hit with a negative margin is certain and a miss with a positive
// one is certain.
bool segmentMeetsBox(const Vector3<float>& from, const Vector3<float>& to, const AABB<float>& b, double margin) {
    const double a[3] = {from.x, from.y, from.z};
    const double d[3] = {double(to.x) - from.x, double(to.y) - from.y, double(to.z) - from.z};
    const double lo[3] = {b.min.x - margin, b.min.y - margin, b.min.z - margin};
    const double hi[3] = {b.max.x + margin, b.max.y + margin, b.max.z + margin};
    double enter = 0;
    double exit = 1;
    for (int i = 0; i < 3; ++i) {
        if (lo[i] > hi[i]) return false;
        if (d[i] == 0) {
            if (a[i] <= lo[i] || a[i] >= hi[i]) return false;
            continue;
        }
        double t1 = (lo[i] - a[i]) / d[i];
        double t2 = (hi[i] - a[i]) / d[i];
        if (t1 > t2) std::swap(t1, t2);
        enter = std::max(enter, t1);
        exit = std::min(exit, t2);
    }
    return enter < exit;
}

class SeededTree {
public:
    explicit SeededTree(uint32_t seed) : random(seed) {}

    AABB<float> randomBox() {
        std::uniform_real_distribution<float> position(-100, 100);
        std::uniform_real_distribution<float> extent(0, 20);
        const Vector3<float> c{position(random), position(random), position(random)};
        // One in twenty has no size at all.
        const bool flat = random() % 20 == 0;
        const Vector3<float> e =
            flat ? Vector3<float>{} : Vector3<float>{extent(random), extent(random), extent(random)};
        return {c - e * 0.5f, c + e * 0.5f};
    }
    void add() {
        const int id = nextId++;
        Node* leaf = tree.addLeaf(randomBox(), tag(id));
        ASSERT_NE(leaf, nullptr);
        leaves[id] = leaf;
    }
    Node* pick() {
        auto it = leaves.begin();
        std::advance(it, random() % leaves.size());
        return it->second;
    }

    std::mt19937 random;
    AABBTree tree;
    std::map<int, Node*> leaves;
    int nextId = 1;
};

TEST(WorldAabbTree, SeededSequencesKeepTheInvariantsAndCastLikeBruteForce) {
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        SeededTree s(seed);
        for (int i = 0; i < 1000; ++i) {
            s.add();
            ASSERT_TRUE(treeIsSound(s.tree, s.leaves.size())) << "after add " << i;
        }
        for (int step = 0; step < 2000; ++step) {
            const uint32_t op = s.random() % 100;
            if (op < 60) {
                Node* leaf = s.pick();
                // Half the moves stay inside the old box, which the leaf then keeps.
                const AABB<float> old = leaf->box;
                AABB<float> next = s.randomBox();
                if (op % 2 == 0) next = {old.min + (old.max - old.min) * 0.25f, old.max - (old.max - old.min) * 0.25f};
                const bool inside = old.min.x <= next.min.x && old.min.y <= next.min.y && old.min.z <= next.min.z &&
                                    old.max.x >= next.max.x && old.max.y >= next.max.y && old.max.z >= next.max.z;
                s.tree.moveLeaf(leaf, next);
                const AABB<float>& kept = inside ? old : next;
                ASSERT_TRUE(leaf->box.min == kept.min && leaf->box.max == kept.max);
            } else if (op < 75) {
                auto it = s.leaves.begin();
                std::advance(it, s.random() % s.leaves.size());
                s.tree.eraseLeaf(it->second);
                s.leaves.erase(it);
                s.add();
            } else if (op < 99) {
                s.tree.refine(int32_t(1 + s.random() % 3));
            } else {
                s.tree.rebuild(128);
            }
            ASSERT_TRUE(treeIsSound(s.tree, s.leaves.size())) << "after step " << step << " (op " << op << ")";
        }

        std::uniform_real_distribution<float> end(-120, 120);
        std::vector<Node*> hits;
        for (int cast = 0; cast < 1000; ++cast) {
            const Vector3<float> from{end(s.random), end(s.random), end(s.random)};
            Vector3<float> to{end(s.random), end(s.random), end(s.random)};
            // A quarter are short.
            if (cast % 4 == 0) to = from + (to - from) * 0.05f;
            hits.clear();
            s.tree.castRay(from, to, hits);
            const std::set<Node*> found(hits.begin(), hits.end());
            ASSERT_EQ(found.size(), hits.size()) << "a leaf reported twice";
            for (const auto& [id, leaf] : s.leaves) {
                const bool sure = segmentMeetsBox(from, to, leaf->box, -1e-3);
                const bool possible = segmentMeetsBox(from, to, leaf->box, 1e-3);
                if (sure) {
                    ASSERT_TRUE(found.count(leaf)) << "cast " << cast << " missed leaf " << id;
                }
                if (!possible) {
                    ASSERT_FALSE(found.count(leaf)) << "cast " << cast << " reported leaf " << id;
                }
            }
        }
    }
}

}  // namespace
}  // namespace engine::hydra::testing
