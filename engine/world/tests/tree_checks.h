#pragma once
// The bounding-box tree's invariants, for the tree's tests and the render system's:
// parent and child links agree, every inner node has two children and exactly the
// union of their boxes, and the leaves reachable from the root are as many as the
// tree counts (and as the caller expects).

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/world/render/aabb_tree.h"

namespace engine::hydra::testing {

inline ::testing::AssertionResult treeIsSound(const AABBTree& tree, size_t expectedLeaves) {
    using Node = AABBTree::Node;
    const Node* root = tree.getRoot();
    if (!root) {
        if (expectedLeaves == 0 && tree.getLeafCount() == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "empty tree, " << expectedLeaves << " leaves expected";
    }
    if (root->parent) return ::testing::AssertionFailure() << "the root has a parent";
    size_t leaves = 0;
    std::vector<const Node*> stack{root};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (node->isLeaf()) {
            ++leaves;
            continue;
        }
        const Node* a = node->children[0];
        const Node* b = node->children[1];
        if (!a) return ::testing::AssertionFailure() << "an inner node without a first child";
        if (a->parent != node || b->parent != node) return ::testing::AssertionFailure() << "a child's parent link";
        const AABB<float> u{{std::min(a->box.min.x, b->box.min.x), std::min(a->box.min.y, b->box.min.y),
                             std::min(a->box.min.z, b->box.min.z)},
                            {std::max(a->box.max.x, b->box.max.x), std::max(a->box.max.y, b->box.max.y),
                             std::max(a->box.max.z, b->box.max.z)}};
        if (!(u.min == node->box.min) || !(u.max == node->box.max))
            return ::testing::AssertionFailure() << "an inner box that is not the union of its children's";
        stack.push_back(a);
        stack.push_back(b);
    }
    if (leaves != expectedLeaves || leaves != size_t(tree.getLeafCount()))
        return ::testing::AssertionFailure() << leaves << " leaves reachable, the tree counts " << tree.getLeafCount()
                                             << ", " << expectedLeaves << " expected";
    return ::testing::AssertionSuccess();
}

}  // namespace engine::hydra::testing
