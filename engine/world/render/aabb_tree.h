#pragma once
// A dynamic tree of axis-aligned boxes for ray picking. Every internal node has
// exactly two children and carries the union of their boxes; every leaf carries
// one box exactly as its owner gave it and one opaque user pointer. The render
// component system keeps two: one for moving objects, whose leaves it moves every
// frame and improves by one refinement pass, and one for static objects, which it
// rebuilds top-down. The tree adds no margin: the caller decides each leaf's box.
//
// Leaves are inserted by walking from the root towards the child whose centre is
// closer (ties go to the second child); a moved leaf whose old box still contains
// the new one does not move at all. Refits stop at the first ancestor that is
// already large enough (insertion) or unchanged (removal). Nodes are fixed-size
// chunks of a pool with one released node kept aside, so a move that frees one node
// and takes one reuses the same memory.
//
// Boxes must be finite: addLeaf and moveLeaf refuse a box with a NaN or infinite
// value (the first refusal is logged; all are counted), since a NaN would poison
// every union above it. Leaf pointers stay valid until eraseLeaf or the tree's
// destruction; internal nodes come and go, so callers keep only leaves. No lock:
// the owner's thread only.

#include <cstdint>
#include <vector>

#include <boost/pool/pool.hpp>

#include "engine/foundation/math.h"

namespace engine::hydra {

class AABBTree {
public:
    struct Node {
        AABB<float> box;
        // Null at the root.
        Node* parent;
        // A leaf has no second child; it keeps its user pointer in the first slot.
        Node* children[2];

        bool isLeaf() const { return children[1] == nullptr; }
        void* userData() const { return reinterpret_cast<void*>(children[0]); }
    };

    // Bottom-up pairing below this many leaves in a rebuild, as the render system asks.
    static constexpr int32_t kDefaultRebuildThreshold = 128;

    AABBTree();
    ~AABBTree();
    AABBTree(const AABBTree&) = delete;
    AABBTree& operator=(const AABBTree&) = delete;

    // The new leaf, the caller's handle for moveLeaf and eraseLeaf; null for a box
    // that is not finite.
    Node* addLeaf(const AABB<float>& box, void* userData);
    // Nothing when the leaf's box contains `box` (a shrinking object keeps its larger
    // box) or when `box` is not finite (the old box stays); else the leaf is taken out
    // and inserted again from the root with the new box.
    void moveLeaf(Node* leaf, const AABB<float>& box);
    void eraseLeaf(Node* leaf);
    // `passes` refinement passes (negative: one per leaf). Each pass walks from the
    // root along the path that the pass counter's bits choose, swapping every node
    // stored above its parent in memory with that parent, and reinserts the leaf it
    // ends at; successive passes take different paths.
    void refine(int32_t passes);
    // Rebuilds the whole tree top-down: sets of more than `threshold` leaves are split
    // at the centre of their union box on the most balanced axis, smaller sets are
    // paired bottom-up by the smallest union (cubic in the set's size).
    void rebuild(int32_t threshold = kDefaultRebuildThreshold);
    // Appends every leaf whose box the segment from `start` to `end` passes through,
    // depth first with the second child first (not by distance); `hits` is not
    // cleared. A segment of length 0 reports the leaves whose boxes strictly contain
    // its point.
    void castRay(const Vector3<float>& start, const Vector3<float>& end, std::vector<Node*>& hits);

    const Node* getRoot() const { return m_root; }
    int32_t getLeafCount() const { return m_leafCount; }
    uint32_t getRefinePath() const { return m_refinePath; }
    // Boxes refused by addLeaf and moveLeaf so far.
    uint32_t getRefusedBoxCount() const { return m_refused; }

private:
    using Pool = boost::pool<boost::default_user_allocator_malloc_free>;

    Node* allocateNode();
    void releaseNode(Node* node);
    void releaseSubtree(Node* node);
    bool refuse(const AABB<float>& box, const char* operation);
    // Hangs `leaf` into the tree, descending from the root.
    void attach(Node* leaf);
    // Takes `leaf` out; answers the lowest ancestor whose box did not change (or the
    // root), null when the tree became empty.
    Node* detach(Node* leaf);
    // Makes `node` its parent's child in the place of `previous` (the root when it has
    // no parent).
    void replaceChild(Node* parent, Node* previous, Node* node);
    void collectLeaves(Node* node, std::vector<Node*>& leaves);
    Node* build(Node** entries, size_t count, int32_t threshold);
    Node* pairBottomUp(Node** entries, size_t count);

    Pool m_pool;
    Node* m_root = nullptr;
    Node* m_spare = nullptr;
    int32_t m_leafCount = 0;
    uint32_t m_refinePath = 0;
    uint32_t m_refused = 0;
    // The ray cast's traversal stack, kept between casts.
    std::vector<Node*> m_stack;
    // The rebuild's leaf list, kept between rebuilds.
    std::vector<Node*> m_leaves;
};

}  // namespace engine::hydra
