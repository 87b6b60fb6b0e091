#pragma once
// The tick's walk over an actor tree. The rule is recursive: an actor, then each of
// its children in order, with the child count taken after the actor's tick and the
// children's storage read again for every child. Following it by pointer scatters a
// large tree's reads over the heap, so a walk that finds the tree's shape as the
// previous walk left it runs over the order that walk recorded: one array in walk
// order, whose actors can be loaded well before their turn. Every change to any
// actor's children list moves one shape counter on; the recorded order holds only
// while the counter stands where it stood at the recording. When a tick changes the
// shape, the walk finishes by the recursive rule from where it stands, so children
// spawned, moved or deleted mid-walk are treated exactly as the recursion treats
// them. A tree changed since its last tick ended runs the recursion without recording:
// one that changes every frame never pays for an order it would not use.
//
// Most actors of a large tree are idle: a plain actor or sprite without a texture,
// an action or a script table, whose tick does nothing. When no actor has woken
// (gained a script table, an action or a texture: one activity counter says so)
// during the last walk or since, a walk over the recorded order learns which actors
// are idle; from then on, while the counter stands, the walk visits only the actors
// whose subtree holds one that is not, and reads nothing of the rest. A tick that
// moves the counter mid-walk sends the walk back over every actor after it, so that
// an actor woken on the way is ticked this frame as the recursion would tick it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

class ActorBase;

class TickWalk {
public:
    // The walk of `root`'s tree, as tickTree runs it.
    static void run(ActorBase* root, float dt);

    // A children list changed somewhere: every recorded order goes stale.
    static void treeChanged() { s_shape.fetch_add(1, std::memory_order_relaxed); }
    // An actor gained a script table, an action or a texture: what any walk learned
    // about idle actors goes stale.
    static void actorWoke() { s_woken.fetch_add(1, std::memory_order_relaxed); }
    // The number of actors in the order recorded for `root`'s tree; 0 when there is
    // none or the tree's shape has changed since.
    static size_t recordedLength(const ActorBase& root);
    // The number of actors the next walk of `root`'s tree visits when it skips the
    // idle ones; -1 when it would walk them all.
    static long visitedWhenQuiet(const ActorBase& root);
    // Whether `actor`'s tick does nothing: a plain actor or sprite without a texture,
    // an action or a script table.
    static bool isIdle(const ActorBase& actor);

    // The frame's script budget was spent in `actor`'s tick (the first such place of
    // the frame counts): the next walk of its tree starts after it, so that the
    // actors that waited run first, and ends with it.
    static void frameSpentAt(ActorBase* actor);
    // The walk of `root`'s tree for this frame: after a frame whose budget was spent
    // in it, turned to start after that place.
    static void tickTree(ActorBase* root, float dt);
    // An actor is deleted: no walk starts after it.
    static void forget(const ActorBase* actor) {
        if (actor == s_spentAt) s_spentAt = nullptr;
    }

private:
    static constexpr uint32_t kNoParent = UINT32_MAX;

    // What the walk reads for every actor, in walk order.
    struct Entry {
        ActorBase* actor;
        // Index past the actor's subtree.
        uint32_t end;
        // Below the walk's first actor.
        uint32_t depth;
    };
    // Where an actor sits in its parent, for finishing the walk by the recursive rule.
    struct Link {
        uint32_t parent;
        // The actor's index in its parent's children.
        uint32_t slot;
        // The actor's number of children when the order was recorded.
        uint32_t childCount;
    };
    // An actor the quiet walk visits: one whose subtree holds an actor that is not idle.
    struct Visit {
        uint32_t index;
        // Not idle itself; an idle one only hands its step down.
        bool ticks;
    };
    struct Recording {
        std::vector<Entry>& entries;
        std::vector<Link>& links;
        uint32_t deepest;
    };

    // `root`'s walk when its recorded order still holds; null otherwise.
    static const TickWalk* holding(const ActorBase& root);
    // The plain recursion; records into `recording` when it is given.
    static void walk(ActorBase* actor, float dt, Recording* recording, uint32_t parent, uint32_t slot);
    // Runs the recorded order; when a tick changes the tree's shape, finishes by the
    // recursive rule.
    // From entry `from` on; with kLearn, marks each entry's actor busy or idle.
    template <bool kLoadAhead, bool kLearn>
    void walkRecorded(float dt, size_t from);
    template <bool kLearn>
    void walkAll(float dt, size_t from);
    // The quiet walk: only the actors in `visits`.
    void walkVisits(float dt);
    // Turns the marks of a walk that left every actor as it found it into `visits`.
    void learnIdle(uint64_t activity);
    // What moves when an actor wakes: the scene's own counter and the bindings'
    // count of first textures.
    static uint64_t activity();
    // The rest of the recursive walk after the tick of entry `index`.
    void finishFrom(size_t index);
    // One part of the turned walk, by the recursive rule: the first part ticks the
    // actors after `after` (`passed` says when the walk has gone by it), the second
    // those up to it and itself, and answers false once it has.
    static bool walkPart(ActorBase* actor, float dt, const ActorBase* after, bool second, bool& passed);

    // Where the budget was spent, and in which frame.
    static inline ActorBase* s_spentAt = nullptr;
    static inline uint32_t s_spentInFrame = 0;

    static inline std::atomic<uint64_t> s_shape{0};
    static inline std::atomic<uint64_t> s_woken{0};

    std::vector<Entry> entries;
    std::vector<Link> links;
    // The step the walk's first actor receives, then the step each depth on the way
    // down to the actor being ticked hands its children.
    std::vector<float> steps;
    uint64_t shape = 0;
    // The shape counter when the last walk of this tree ended.
    uint64_t settled = 0;
    bool recorded = false;
    // A tick that walks this same tree again runs the plain recursion.
    bool walking = false;

    // Per entry, after a learning walk: 1 for an actor that is not idle.
    std::vector<uint8_t> busy;
    std::vector<Visit> visits;
    // The activity `visits` was learned at; it holds while the activity stands there.
    uint64_t learnedAt = 0;
    bool learned = false;
    // Few enough visits to be worth the quiet walk.
    bool quietWalk = false;
    // The activity when the last walk of this tree ended, and whether it stood still
    // during that walk.
    uint64_t activitySettled = 0;
    bool lastWalkQuiet = false;
};

}  // namespace engine
