/*
 * Keeps boxes in a binary tree so that a segment can be tested against whole groups of them at
 * once. Leaves enter and leave through attach and detach, which moves and refinement passes also
 * use, while a rebuild keeps the leaves, releases the inner nodes and builds new ones above them.
 * Nodes come from one pool with a single spare in front of it. When the tree is not empty, detach
 * or addLeaf must leave a node in that spare before attach runs, because attach does not test its
 * allocation. Unions are repaired upwards after a change, and castRay relies on them to drop a
 * whole subtree whose box it misses.
 */
#include "engine/world/render/aabb_tree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/foundation/log.h"

namespace engine::hydra {

namespace {

using Node = AABBTree::Node;

constexpr size_t kFirstPoolBlock = 32;
constexpr size_t kStackReserve = 64;
constexpr size_t kCastStack = 128;
// The inverse of a zero direction component: large, finite, so that products stay
// ordered.
constexpr float kFlatInverse = 1e18f;

// Minimum and maximum only pick existing coordinates, so a union carries no rounding error and can
// be compared with an earlier one to see whether it changed.
AABB<float> unite(const AABB<float>& a, const AABB<float>& b) {
    return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z)},
            {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z)}};
}

// Touching faces count as contained, so a leaf moved to the very box it already has stays where it
// is.
bool contains(const AABB<float>& outer, const AABB<float>& inner) {
    return outer.min.x <= inner.min.x && outer.min.y <= inner.min.y && outer.min.z <= inner.min.z &&
           outer.max.x >= inner.max.x && outer.max.y >= inner.max.y && outer.max.z >= inner.max.z;
}

bool sameBox(const AABB<float>& a, const AABB<float>& b) { return a.min == b.min && a.max == b.max; }

bool finite(const AABB<float>& box) {
    return std::isfinite(box.min.x) && std::isfinite(box.min.y) && std::isfinite(box.min.z) &&
           std::isfinite(box.max.x) && std::isfinite(box.max.y) && std::isfinite(box.max.z);
}

// Twice the centre, per axis.
Vector3<float> doubledCentre(const AABB<float>& box) { return box.min + box.max; }

// The pairing cost of a union: its volume plus its edge lengths, so that flat and
// empty boxes still compare.
template <class T>
T pairCost(const AABB<float>& box) {
    // The bounds are converted before the subtraction, so the double version also survives extents
    // that overflow a float. A flat box of 2 by 3 by 0 costs 0 + 2 + 3 + 0 = 5, where volume alone
    // would rate it the same as a point.
    const T ex = T(box.max.x) - T(box.min.x);
    const T ey = T(box.max.y) - T(box.min.y);
    const T ez = T(box.max.z) - T(box.min.z);
    return ex * ey * ez + ex + ey + ez;
}

// Answers 0 for a pointer that is not a child at all, so callers must pass a real child; 1 minus
// the result is then the sibling's slot.
int childIndex(const Node* parent, const Node* child) { return parent->children[1] == child ? 1 : 0; }

}  // namespace

// The pool's first block holds 32 nodes, and the 0 puts no upper limit on how far later blocks
// grow.
AABBTree::AABBTree() : m_pool(sizeof(Node), kFirstPoolBlock, 0) { m_stack.reserve(kStackReserve); }

// The pool owns every node's memory: purging it frees them all at once.
AABBTree::~AABBTree() { m_pool.purge_memory(); }

// --- Nodes -------------------------------------------------------------------------

Node* AABBTree::allocateNode() {
    // The spare comes back with its old contents, unlike a fresh chunk, which is zeroed. Callers
    // therefore have to set the box, the parent and both child slots themselves.
    if (Node* spare = m_spare) {
        m_spare = nullptr;
        return spare;
    }
    void* chunk = m_pool.malloc();
    if (!chunk) return nullptr;
    std::memset(chunk, 0, sizeof(Node));
    return static_cast<Node*>(chunk);
}

void AABBTree::releaseNode(Node* node) {
    // Only one node is kept aside: an older spare goes back to the pool before the new one takes
    // its place.
    if (m_spare) m_pool.free(m_spare);
    m_spare = node;
}

bool AABBTree::refuse(const AABB<float>& box, const char* operation) {
    if (finite(box)) return false;
    if (m_refused++ == 0)
        dbg::print(
            "AABBTree::%s - refused a box that is not finite ((%g, %g, %g) to (%g, %g, %g)); later refusals "
            "are counted, not logged",
            operation, box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z);
    return true;
}

// The slot is found by looking for `previous`, so `previous` must still hang under `parent` when
// this is called. Its own links are left as they were.
void AABBTree::replaceChild(Node* parent, Node* previous, Node* node) {
    node->parent = parent;
    if (!parent)
        m_root = node;
    else
        parent->children[childIndex(parent, previous)] = node;
}

// --- Insertion and removal ---------------------------------------------------------

Node* AABBTree::addLeaf(const AABB<float>& box, void* userData) {
    // Tested before anything is allocated, so a refused box leaves both the tree and the pool
    // untouched.
    if (refuse(box, "addLeaf")) return nullptr;
    Node* leaf = allocateNode();
    // The first leaf becomes the root by itself and needs no inner node. Each later leaf adds two
    // nodes, itself and the inner node that joins it to a sibling.
    if (leaf && m_root) {
        // The inner node attach needs, taken now so that a failure leaves the tree as
        // it was; attach finds it as the spare.
        Node* inner = allocateNode();
        if (!inner) {
            releaseNode(leaf);
            leaf = nullptr;
        } else {
            releaseNode(inner);
        }
    }
    if (!leaf) {
        dbg::print("AABBTree::addLeaf - no memory left for a node");
        return nullptr;
    }
    leaf->box = box;
    leaf->parent = nullptr;
    leaf->children[0] = reinterpret_cast<Node*>(userData);
    leaf->children[1] = nullptr;
    attach(leaf);
    ++m_leafCount;
    return leaf;
}

void AABBTree::moveLeaf(Node* leaf, const AABB<float>& box) {
    // Both tests come before detach, so returning here changes no links. A leaf spanning 0 to 10
    // stays put for 2 to 8, but is inserted again for 5 to 12.
    if (refuse(box, "moveLeaf") || contains(leaf->box, box)) return;
    detach(leaf);
    leaf->box = box;
    attach(leaf);
}

void AABBTree::eraseLeaf(Node* leaf) {
    // detach leaves the old parent as the spare; releasing the leaf then sends that parent to the
    // pool and keeps the leaf's memory as the spare. The handle must not be used afterwards, since
    // the next allocation reuses it.
    detach(leaf);
    releaseNode(leaf);
    --m_leafCount;
}

void AABBTree::attach(Node* leaf) {
    if (!m_root) {
        m_root = leaf;
        leaf->parent = nullptr;
        return;
    }
    // Doubled centres order distances just as true centres do, without the halving. For a new box
    // 3 to 5 (8) between children 0 to 2 (2) and 8 to 10 (18), the distances are 6 and 10, so the
    // first child is taken.
    const Vector3<float> centre = doubledCentre(leaf->box);
    Node* sibling = m_root;
    while (!sibling->isLeaf()) {
        Node* first = sibling->children[0];
        Node* second = sibling->children[1];
        // The walk is a chain of dependent loads, one level at a time: asking for both
        // children's children now overlaps the next level's wait with this one's.
        // (A leaf's first slot is its user pointer and its second is null; prefetching
        // either is harmless.)
        __builtin_prefetch(first->children[0]);
        __builtin_prefetch(first->children[1]);
        __builtin_prefetch(second->children[0]);
        __builtin_prefetch(second->children[1]);
        const Vector3<float> a = doubledCentre(first->box) - centre;
        const Vector3<float> b = doubledCentre(second->box) - centre;
        const float toFirst = std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z);
        const float toSecond = std::fabs(b.x) + std::fabs(b.y) + std::fabs(b.z);
        // The two children are at hand: pick one without a branch (the choice is a coin
        // toss to the predictor) and without loading it again.
        const uintptr_t takeFirst = uintptr_t(0) - uintptr_t(toFirst < toSecond);
        // The mask is all ones when the first child is strictly closer and zero otherwise, so
        // exactly one of the two pointers survives the OR.
        sibling = reinterpret_cast<Node*>((reinterpret_cast<uintptr_t>(first) & takeFirst) |
                                          (reinterpret_cast<uintptr_t>(second) & ~takeFirst));
    }
    // Never fails here: a node was released just before (by detach) or set aside (by
    // addLeaf).
    Node* inner = allocateNode();
    // Read before the sibling is hung under the new inner node, which overwrites its parent link.
    Node* grand = sibling->parent;
    inner->box = unite(leaf->box, sibling->box);
    replaceChild(grand, sibling, inner);
    inner->children[0] = sibling;
    inner->children[1] = leaf;
    sibling->parent = inner;
    leaf->parent = inner;
    // Climbs only while an ancestor fails to cover the box below it. Once one does, its own box
    // stays the same, so nothing above it can change either.
    for (Node* below = inner; grand && !contains(grand->box, below->box); below = grand, grand = grand->parent)
        grand->box = unite(grand->children[0]->box, grand->children[1]->box);
}

Node* AABBTree::detach(Node* leaf) {
    // A leaf that is the root has no parent to release, so no spare is left; attach needs none
    // then, as it finds an empty tree.
    if (leaf == m_root) {
        m_root = nullptr;
        return nullptr;
    }
    Node* parent = leaf->parent;
    Node* sibling = parent->children[1 - childIndex(parent, leaf)];
    Node* grand = parent->parent;
    // The sibling moves up into the parent's place with its box unchanged. This must come before
    // the parent is released, while the grandparent still points at it.
    replaceChild(grand, parent, sibling);
    releaseNode(parent);
    leaf->parent = nullptr;
    if (!grand) return sibling;
    // Boxes may shrink here, so each ancestor is recomputed from its children. An ancestor's box
    // depends on nothing else, so the first unchanged one ends the climb.
    for (Node* node = grand;; node = node->parent) {
        const AABB<float> old = node->box;
        node->box = unite(node->children[0]->box, node->children[1]->box);
        if (sameBox(old, node->box) || !node->parent) return node;
    }
}

// --- Refinement ----------------------------------------------------------------------

void AABBTree::refine(int32_t passes) {
    if (!m_root) return;
    if (passes < 0) passes = m_leafCount;
    for (int32_t pass = 0; pass < passes; ++pass) {
        Node* node = m_root;
        uint32_t bit = 0;
        while (!node->isLeaf()) {
            Node* parent = node->parent;
            // Parents move towards lower addresses, so a walk down the tree tends to
            // run forward through memory.
            if (parent && reinterpret_cast<uintptr_t>(parent) > reinterpret_cast<uintptr_t>(node)) {
                // Node and parent trade places: the parent takes over the node's children, and the
                // node takes the parent's slot, with the parent and the other child below it. The
                // leaves keep their grouping; only the memory that holds each inner node changes.
                const int index = childIndex(parent, node);
                Node* other = parent->children[1 - index];
                replaceChild(parent->parent, parent, node);
                parent->children[0] = node->children[0];
                parent->children[1] = node->children[1];
                parent->children[0]->parent = parent;
                parent->children[1]->parent = parent;
                node->children[index] = parent;
                node->children[1 - index] = other;
                parent->parent = node;
                other->parent = node;
                // Each now covers what the other covered before, so swapping the boxes keeps both
                // unions right without recomputing them.
                std::swap(node->box, parent->box);
                // The former parent now holds the children the walk was about to choose from, so
                // the descent goes on from there.
                node = parent;
            }
            // The lowest bit decides at the root. A counter of 5 (binary 101) goes to child 1,
            // then 0, then 1, then 0 from there on, and the bits repeat below 32 levels.
            node = node->children[(m_refinePath >> bit) & 1u];
            bit = (bit + 1) & 31u;
        }
        // The leaf keeps its box but is placed afresh among the present nodes; the parent that
        // detach releases is the node attach takes.
        detach(node);
        attach(node);
        ++m_refinePath;
    }
}

// --- Rebuild -------------------------------------------------------------------------

void AABBTree::collectLeaves(Node* root, std::vector<Node*>& leaves) {
    // Iterative: a tree built by unlucky insertions can be as deep as it has leaves.
    // Each inner node is released once both of its subtrees are done.
    std::vector<std::pair<Node*, bool>> stack;
    stack.emplace_back(root, false);
    while (!stack.empty()) {
        auto [node, expanded] = stack.back();
        stack.pop_back();
        if (node->isLeaf()) {
            leaves.push_back(node);
        } else if (expanded) {
            releaseNode(node);
        } else {
            // The node goes back beneath its children, so it surfaces again only after both
            // subtrees are done. Pushing the second child before the first lists the leaves from
            // first to second.
            stack.emplace_back(node, true);
            stack.emplace_back(node->children[1], false);
            stack.emplace_back(node->children[0], false);
        }
    }
}

void AABBTree::rebuild(int32_t threshold) {
    if (!m_root) return;
    m_leaves.clear();
    m_leaves.reserve(static_cast<size_t>(m_leafCount));
    // With n leaves this releases n - 1 inner nodes, exactly the number build takes, so build is
    // served from memory the tree already holds.
    collectLeaves(m_root, m_leaves);
    m_root = build(m_leaves.data(), m_leaves.size(), threshold);
    // The root may be a lone leaf or a reused node, and the climbs in attach and detach end only
    // at a null parent.
    m_root->parent = nullptr;
}

Node* AABBTree::build(Node** entries, size_t count, int32_t threshold) {
    // Expects at least one entry. Both halves of a split are never empty, so the recursion keeps
    // to that.
    if (count < 2) return entries[0];
    // A set of exactly `threshold` leaves is still paired; a negative threshold splits all the way
    // down to single leaves.
    if (threshold >= 0 && count <= static_cast<size_t>(threshold)) return pairBottomUp(entries, count);

    AABB<float> all = entries[0]->box;
    for (size_t i = 1; i < count; ++i) all = unite(all, entries[i]->box);
    const Vector3<float> centre = doubledCentre(all);
    size_t negative[3] = {};
    for (size_t i = 0; i < count; ++i) {
        const Vector3<float> offset = doubledCentre(entries[i]->box) - centre;
        negative[0] += offset.x < 0;
        negative[1] += offset.y < 0;
        negative[2] += offset.z < 0;
    }
    int axis = -1;
    size_t best = count;
    for (int a = 0; a < 3; ++a) {
        const size_t rest = count - negative[a];
        // An axis with every centre on one side would split nothing off. For 10 leaves with 3, 5
        // and 0 centres below the middle, the differences are 4 and 0 with z skipped, so y wins;
        // on a tie the earlier axis stays.
        if (negative[a] == 0 || rest == 0) continue;
        const size_t difference = negative[a] > rest ? negative[a] - rest : rest - negative[a];
        if (difference < best) {
            best = difference;
            axis = a;
        }
    }
    // Both sets keep list order: the first set in front, the second behind it.
    std::vector<Node*> second;
    second.reserve(count / 2 + 1);
    size_t first = 0;
    for (size_t i = 0; i < count; ++i) {
        bool inFirst;
        // No axis separates the centres, as with identical boxes. Dealing entries out alternately
        // still gives two non-empty sets (5 become 3 and 2), so the recursion ends.
        if (axis < 0) {
            inFirst = (i & 1) == 0;
        } else {
            const Vector3<float> offset = doubledCentre(entries[i]->box) - centre;
            inFirst = (axis == 0 ? offset.x : axis == 1 ? offset.y : offset.z) < 0;
        }
        // Writing in place loses nothing, because `first` never runs ahead of `i`.
        if (inFirst)
            entries[first++] = entries[i];
        else
            second.push_back(entries[i]);
    }
    std::copy(second.begin(), second.end(), entries + first);

    Node* node = allocateNode();
    node->box = all;
    node->parent = nullptr;
    node->children[0] = build(entries, first, threshold);
    node->children[1] = build(entries + first, count - first, threshold);
    node->children[0]->parent = node;
    node->children[1]->parent = node;
    return node;
}

Node* AABBTree::pairBottomUp(Node** entries, size_t count) {
    while (count > 1) {
        size_t bestI = 0;
        size_t bestJ = 0;
        float best = std::numeric_limits<float>::max();
        bool found = false;
        for (size_t i = 0; i < count; ++i) {
            for (size_t j = i + 1; j < count; ++j) {
                const float cost = pairCost<float>(unite(entries[i]->box, entries[j]->box));
                if (cost < best) {
                    best = cost;
                    bestI = i;
                    bestJ = j;
                    found = true;
                }
            }
        }
        if (!found) {
            // Every union costs more than a float holds (huge finite boxes): the same
            // scan in double, where any finite box's cost fits.
            double wide = std::numeric_limits<double>::infinity();
            // Cubes with edges of 1e13 already get here: their volume of 1e39 is beyond a float's
            // limit of about 3.4e38.
            for (size_t i = 0; i < count; ++i) {
                for (size_t j = i + 1; j < count; ++j) {
                    const double cost = pairCost<double>(unite(entries[i]->box, entries[j]->box));
                    if (cost < wide) {
                        wide = cost;
                        bestI = i;
                        bestJ = j;
                    }
                }
            }
            // `j` starts at 1, so a 0 here means that no pair was chosen; taking entries 0 and 1
            // keeps an entry from being paired with itself.
            if (bestJ == 0) bestJ = 1;
        }
        Node* node = allocateNode();
        node->box = unite(entries[bestI]->box, entries[bestJ]->box);
        node->parent = nullptr;
        node->children[0] = entries[bestI];
        node->children[1] = entries[bestJ];
        entries[bestI]->parent = node;
        entries[bestJ]->parent = node;
        // The new node takes the lower slot and the last entry fills the higher one. Pairing 1 and
        // 3 of five entries leaves 0, the new node, 2 and 4. As bestI is below bestJ, the new node
        // is never the slot cut off.
        entries[bestI] = node;
        entries[bestJ] = entries[count - 1];
        --count;
    }
    return entries[0];
}

// --- Ray cast ------------------------------------------------------------------------

void AABBTree::castRay(const Vector3<float>& start, const Vector3<float>& end, std::vector<Node*>& hits) {
    if (!m_root) return;
    const Vector3<float> segment = end - start;
    Vector3<float> direction = segment;
    direction.normalize();
    // On a flat axis the box either limits nothing or rules itself out. With the origin at 0, a
    // box from -1 to 1 gives -1e18 to 1e18, while one from 1 to 2 gives 1e18 to 2e18, past any
    // ordinary exit.
    const float inverse[3] = {direction.x != 0 ? 1 / direction.x : kFlatInverse,
                              direction.y != 0 ? 1 / direction.y : kFlatInverse,
                              direction.z != 0 ? 1 / direction.z : kFlatInverse};
    const bool flipped[3] = {inverse[0] < 0, inverse[1] < 0, inverse[2] < 0};
    const float origin[3] = {start.x, start.y, start.z};
    const float length = direction.x * segment.x + direction.y * segment.y + direction.z * segment.z;

    // The entry and exit parameters of the ray through the box, axis by axis.
    const auto passes = [&](const AABB<float>& box) {
        const float lo[3] = {box.min.x, box.min.y, box.min.z};
        const float hi[3] = {box.max.x, box.max.y, box.max.z};
        // A ray heading towards lower values enters through the maximum face. From x = 10 towards
        // 0, a box from 4 to 6 is entered at (6 - 10) * -1 = 4 and left at 6.
        float tmin = ((flipped[0] ? hi[0] : lo[0]) - origin[0]) * inverse[0];
        float tmax = ((flipped[0] ? lo[0] : hi[0]) - origin[0]) * inverse[0];
        for (int a = 1; a < 3; ++a) {
            const float near = ((flipped[a] ? hi[a] : lo[a]) - origin[a]) * inverse[a];
            const float far = ((flipped[a] ? lo[a] : hi[a]) - origin[a]) * inverse[a];
            if (tmin > far || near > tmax) return false;
            tmin = std::max(tmin, near);
            tmax = std::min(tmax, far);
        }
        // The direction has unit length, so the parameters are distances from the start. On a
        // segment of length 10, a box entered at 12 lies past the end, and one left at -1 lies
        // behind the start.
        return tmin < length && tmax > 0;
    };

    // Slots are written by index, so the vector's size matters and not just its capacity. `depth`
    // counts the slots in use; whatever lies beyond it is left over from earlier work.
    if (m_stack.size() < kCastStack) m_stack.resize(kCastStack);
    m_stack[0] = m_root;
    size_t depth = 1;
    while (depth != 0) {
        const size_t index = depth - 1;
        Node* node = m_stack[index];
        if (!passes(node->box)) {
            depth = index;
        } else if (node->isLeaf()) {
            hits.push_back(node);
            depth = index;
        } else {
            // The second child goes on top, so its subtree is visited first.
            m_stack[index] = node->children[0];
            if (index + 1 >= m_stack.size()) m_stack.resize(m_stack.size() * 2);
            m_stack[index + 1] = node->children[1];
            depth = index + 2;
        }
    }
}

}  // namespace engine::hydra
