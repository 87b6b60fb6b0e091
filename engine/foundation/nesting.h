#pragma once
// How deep the trees scripts build may nest: actors, action and task containers,
// lstrings given to one another as arguments. Their walks (ticks, updates, resets,
// copies, deletions) recurse, a few hundred bytes of native stack a level in a
// sanitizer build, and a walk may begin where a script already stands at Lua's
// deepest nesting, or in a finalizer. So the call that nests (spawn, setOwner,
// addAction, add, arg) refuses to put anything more than this many levels below
// the root of its tree; every walk then fits with room to spare.
//
// Action and task containers keep their height (the most levels anything lies below
// them) so that an add is checked without a walk. The height follows what a container
// holds now: each also counts its children that reach that far, so a child that
// joins or grows raises the count or the height, and only a container whose tallest
// children all shrank or went looks over its children again. Only the height of a
// tree not placed yet is read (by the add that places it), and such a tree never
// runs: the children a running container lets go of, deleted when its run returns,
// may count above it until then.

#include <cstddef>
#include <cstdint>

#define ENGINE_MAX_NESTING 256
#define ENGINE_NESTING_TEXT2(n) #n
#define ENGINE_NESTING_TEXT(n) ENGINE_NESTING_TEXT2(n)
// For refusal texts: "actions nest at most " ENGINE_MAX_NESTING_TEXT " levels deep".
#define ENGINE_MAX_NESTING_TEXT ENGINE_NESTING_TEXT(ENGINE_MAX_NESTING)

namespace engine {

// Levels below a tree's root: its root's children are one level down.
inline constexpr uint32_t kMaxNesting = ENGINE_MAX_NESTING;

namespace nesting {

// Stands for the height of a child that is not in the container (before it joined).
inline constexpr int kAbsent = -1;

// The heights of a tree's containers. `Tree` gives access to them:
//   static uint16_t& height(Node&)              levels below the node (0 for a leaf)
//   static uint32_t& tallest(Container&)        its children whose height is height - 1
//   static Container* owner(const Node&)        the container the node is in; null for a root
//   static void forEachChildHeight(const Container&, f)  f(height) for each child
template <class Tree, class Container>
void recount(Container& container) {
    uint16_t& height = Tree::height(container);
    uint32_t& tallest = Tree::tallest(container);
    height = 0;
    tallest = 0;
    Tree::forEachChildHeight(container, [&](int childHeight) {
        const int reach = childHeight + 1;
        if (reach > height) {
            height = static_cast<uint16_t>(reach);
            tallest = 1;
        } else if (reach == height) {
            ++tallest;
        }
    });
}

// A child of `container` went from `before` levels (kAbsent: it just joined) to
// `after` (kAbsent: it went). Carries the change up for as long as heights change.
template <class Tree, class Container>
void childChanged(Container* container, int before, int after) {
    while (container) {
        uint16_t& height = Tree::height(*container);
        uint32_t& tallest = Tree::tallest(*container);
        const int old = height;
        if (after != kAbsent && after + 1 > old) {
            height = static_cast<uint16_t>(after + 1);
            tallest = 1;
        } else if (after != kAbsent && after + 1 == old) {
            if (before + 1 != old) ++tallest;
        } else if (before != kAbsent && before + 1 == old && --tallest == 0) {
            recount<Tree>(*container);
        }
        if (height == old) return;
        before = old;
        after = height;
        container = Tree::owner(*container);
    }
}

// `container` let go of all its children at once.
template <class Tree, class Container>
void emptied(Container& container) {
    const int old = Tree::height(container);
    Tree::height(container) = 0;
    Tree::tallest(container) = 0;
    if (old != 0) childChanged<Tree>(Tree::owner(container), old, 0);
}

// Closes up the slots a container's walk emptied as it let go of children it had
// run; answers how many of them stood before `position`, by which the walk's
// position moves back.
template <class Slots>
uint32_t closeUpSlots(Slots& slots, size_t position) {
    size_t kept = 0;
    uint32_t before = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i])
            slots[kept++] = slots[i];
        else if (i < position)
            ++before;
    }
    slots.resize(kept);
    return before;
}

}  // namespace nesting
}  // namespace engine
