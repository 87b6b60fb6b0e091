#include "engine/scene/tick_walk_private.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "engine/lua/binding.h"
#include "engine/lua/script_pass.h"
#include "engine/renderer/material.h"
#include "engine/scene/action.h"
#include "engine/scene/actor.h"

namespace engine {

namespace {

// How far ahead of its tick the recorded walk loads an actor's first line: far
// enough to cover a load from memory on a busy machine at the few nanoseconds a
// plain actor's tick takes, counted from the first stage below, which reads that
// line. The objects that line points at follow in stages from
// kFirstStageAhead on, each kStageSpacing actors nearer than the one before, so that
// every stage reads pointers the previous one loaded: an actor with actions takes
// tens of nanoseconds, and a stage must leave a load from memory that long to land
// (two actors apart, the stages of a large tree waited on each other's lines).
constexpr size_t kLoadActorAhead = 96;
constexpr size_t kFirstStageAhead = 32;
constexpr size_t kStageSpacing = 5;
// A smaller tree stays in the caches from one tick to the next: loading ahead would
// only cost it instructions.
constexpr size_t kLoadAheadFrom = 4096;
// The quiet walk reads an index before each actor: it pays while at most this share
// of the tree is visited.
constexpr size_t kQuietVisitsPerTree = 2;
// The running path of the actions: the last root's slot, the root, and for two
// containers below it the slot of the next child and that child.
constexpr int kActionStages = 6;
// The bits of the stages after the first in the walk's record of actors with actions.
constexpr uint32_t kLaterStages = [] {
    uint32_t bits = 0;
    for (int stage = 1; stage < kActionStages; ++stage) bits |= uint32_t{1} << (kStageSpacing * stage);
    return bits;
}();
static_assert(kStageSpacing * (kActionStages - 1) < 32 && kFirstStageAhead < kLoadActorAhead);

void prefetch(const void* address) { __builtin_prefetch(address, 0, 3); }

// Both lines an object of up to 64 bytes may straddle.
void prefetchObject(const void* address) {
    prefetch(address);
    prefetch(static_cast<const char*>(address) + 63);
}

// Stage `stage` of the running path of `roots`' last root: even stages are the
// slots that hold the next object, odd ones the objects; null where the path ends.
// Walked again from the actor at every stage, over lines earlier stages loaded: a
// position kept from an earlier stage could name an action that a tick in between
// has deleted.
inline const void* actionPathAt(const scene_pool::Vector<actions::SequenceAction*>& roots, int stage) {
    if (roots.empty()) return nullptr;
    if (stage == 0) return &roots.back();
    const actions::SequenceAction* root = roots.back();
    if (stage == 1) return root;
    actions::Action* const* slot = root->nextChildSlot();
    if (!slot || stage == 2) return slot;
    const actions::Action* child = *slot;
    if (stage == 3) return child;
    const actions::ContainerAction* container = child->asContainer();
    slot = container ? container->nextChildSlot() : nullptr;
    if (!slot || stage == 4) return slot;
    return *slot;
}

}  // namespace

void TickWalk::run(ActorBase* root, float dt) {
    std::unique_ptr<TickWalk>& slot = root->tickWalkSlot();
    if (!slot) {
        slot = std::make_unique<TickWalk>();
        slot->settled = s_shape.load(std::memory_order_relaxed);
    }
    TickWalk& self = *slot;
    if (self.walking) {
        walk(root, dt, nullptr, kNoParent, 0);
        return;
    }
    self.walking = true;
    const uint64_t shapeNow = s_shape.load(std::memory_order_relaxed);
    const uint64_t activityNow = activity();
    if (self.recorded && self.shape == shapeNow) {
        if (self.learned && self.learnedAt == activityNow) {
            if (self.quietWalk)
                self.walkVisits(dt);
            else
                self.walkAll<false>(dt, 0);
        } else if (self.activitySettled == activityNow && self.lastWalkQuiet) {
            // Nothing woke during the last tick nor since: worth learning which actors
            // are idle. A scene whose ticks wake actors every frame never pays for it.
            self.busy.resize(self.entries.size());
            self.walkAll<true>(dt, 0);
            if (self.recorded && activity() == activityNow) self.learnIdle(activityNow);
        } else {
            self.walkAll<false>(dt, 0);
        }
    } else if (self.settled != shapeNow) {
        // Changed since the last tick ended: a tree that changes every frame would pay
        // for a recording it never uses, so it waits for a frame that finds it as left.
        walk(root, dt, nullptr, kNoParent, 0);
        self.recorded = false;
    } else {
        self.entries.clear();
        self.links.clear();
        Recording recording{self.entries, self.links, 0};
        walk(root, dt, &recording, kNoParent, 0);
        self.steps.resize(size_t{recording.deepest} + 2);
        // Only an order recorded while nothing moved is the tree's order.
        self.recorded = s_shape.load(std::memory_order_relaxed) == shapeNow;
        self.shape = shapeNow;
        self.learned = false;
    }
    self.settled = s_shape.load(std::memory_order_relaxed);
    self.activitySettled = activity();
    self.lastWalkQuiet = self.activitySettled == activityNow;
    self.walking = false;
}

uint64_t TickWalk::activity() { return s_woken.load(std::memory_order_relaxed) + MaterialBinding::firstTextureCount(); }

bool TickWalk::isIdle(const ActorBase& actor) {
    // Only classes whose tick is the base one: a class that overrides it may do
    // anything in it.
    static_assert(std::is_same_v<decltype(&SpriteActor::tick), void (ActorBase::*)(float)>);
    if (actor.hasTickParts()) return false;
    const std::type_info& type = typeid(actor);
    return type == typeid(ActorBase) || type == typeid(SpriteActor);
}

void TickWalk::learnIdle(uint64_t activityNow) {
    // A busy actor makes its ancestors visited: they hand it its step.
    const size_t count = entries.size();
    std::vector<uint8_t> visited(busy.begin(), busy.end());
    for (size_t i = count; i-- > 1;)
        if (visited[i]) visited[links[i].parent] = 1;
    visits.clear();
    for (size_t i = 0; i < count; ++i)
        if (visited[i]) visits.push_back({static_cast<uint32_t>(i), busy[i] != 0});
    quietWalk = visits.size() * kQuietVisitsPerTree <= count;
    if (!quietWalk) visits = {};
    learned = true;
    learnedAt = activityNow;
}

const TickWalk* TickWalk::holding(const ActorBase& root) {
    const TickWalk* self = root.recordedWalk();
    return self && self->recorded && self->shape == s_shape.load(std::memory_order_relaxed) ? self : nullptr;
}

long TickWalk::visitedWhenQuiet(const ActorBase& root) {
    const TickWalk* self = holding(root);
    if (!self || !self->learned || self->learnedAt != activity() || !self->quietWalk) return -1;
    return static_cast<long>(self->visits.size());
}

size_t TickWalk::recordedLength(const ActorBase& root) {
    const TickWalk* self = holding(root);
    return self ? self->entries.size() : 0;
}

void TickWalk::walk(ActorBase* actor, float dt, Recording* recording, uint32_t parent, uint32_t slot) {
    if (actor->destroyed) return;
    const float scaled = dt * actor->deltaTimeFactor;
    uint32_t index = 0;
    if (recording) {
        index = static_cast<uint32_t>(recording->entries.size());
        const uint32_t depth = parent == kNoParent ? 0 : recording->entries[parent].depth + 1;
        if (depth > recording->deepest) recording->deepest = depth;
        recording->entries.push_back({actor, 0, depth});
        recording->links.push_back({parent, slot, 0});
    }
    actor->tick(scaled);
    // Count taken now, storage read again for each child: the tick may spawn or move.
    const size_t count = actor->children.size();
    for (size_t i = 0; i < count; ++i)
        if (ActorBase* child = actor->children[i]) walk(child, scaled, recording, index, static_cast<uint32_t>(i));
    if (recording) {
        recording->entries[index].end = static_cast<uint32_t>(recording->entries.size());
        recording->links[index].childCount = static_cast<uint32_t>(count);
    }
}

template <bool kLearn>
void TickWalk::walkAll(float dt, size_t from) {
    if (entries.size() < kLoadAheadFrom)
        walkRecorded<false, kLearn>(dt, from);
    else
        walkRecorded<true, kLearn>(dt, from);
}

template <bool kLoadAhead, bool kLearn>
void TickWalk::walkRecorded(float dt, size_t from) {
    const Entry* const all = entries.data();
    float* const step = steps.data();
    // Past the first entry, the steps of the way down are those the walk before set.
    if (from == 0) step[0] = dt;
    const size_t count = entries.size();
    // Bit k: the actor at kFirstStageAhead - k has actions, so its later stages are
    // worth loading.
    uint32_t withActions = 0;
    for (size_t i = from; i < count;) {
        if constexpr (kLoadAhead) {
            const size_t ahead = i + kLoadActorAhead;
            if (ahead < count) prefetch(all[ahead].actor);
            withActions <<= 1;
            const size_t first = i + kFirstStageAhead;
            if (first < count) {
                const ActorBase* loaded = all[first].actor;
                if (loaded->textured) prefetch(&loaded->materialBinding->textures);
                // Its script's tick pushes it: where that push finds its userdata.
                if (!loaded->luaTable.empty()) qvlb::prefetchPush(loaded);
                if (!loaded->actionRoots.empty()) {
                    withActions |= 1;
                    // Actions move and colour their actor: its second line.
                    prefetch(reinterpret_cast<const char*>(loaded) + 64);
                    prefetch(&loaded->actionRoots.back());
                }
            }
            if (withActions & kLaterStages) {
#pragma GCC unroll 8
                for (int stage = 1; stage < kActionStages; ++stage) {
                    if (!(withActions >> (kStageSpacing * stage) & 1)) continue;
                    const ActorBase* loaded = all[first - kStageSpacing * size_t(stage)].actor;
                    if (const void* at = actionPathAt(loaded->actionRoots, stage)) {
                        if (stage % 2)
                            prefetchObject(at);
                        else
                            prefetch(at);
                    }
                }
            }
        }
        const Entry& entry = all[i];
        ActorBase* actor = entry.actor;
        if (actor->destroyed) {
            // Never ticked again: idle for what is learned.
            if constexpr (kLearn) std::fill(busy.begin() + ptrdiff_t(i), busy.begin() + entry.end, uint8_t{0});
            i = entry.end;
            withActions = 0;
            continue;
        }
        const float scaled = step[entry.depth] * actor->deltaTimeFactor;
        step[entry.depth + 1] = scaled;
        actor->tick(scaled);
        if (s_shape.load(std::memory_order_relaxed) != shape) {
            recorded = false;
            finishFrom(i);
            return;
        }
        if constexpr (kLearn) busy[i] = !isIdle(*actor);
        ++i;
    }
}

void TickWalk::walkVisits(float dt) {
    const Entry* const all = entries.data();
    float* const step = steps.data();
    step[0] = dt;
    const size_t count = visits.size();
    for (size_t k = 0; k < count;) {
        const Visit visit = visits[k];
        const Entry& entry = all[visit.index];
        ActorBase* actor = entry.actor;
        if (actor->destroyed) {
            const uint32_t end = entry.end;
            k = size_t(std::partition_point(visits.begin() + ptrdiff_t(k), visits.end(),
                                            [end](const Visit& v) { return v.index < end; }) -
                       visits.begin());
            continue;
        }
        const float scaled = step[entry.depth] * actor->deltaTimeFactor;
        step[entry.depth + 1] = scaled;
        if (visit.ticks) {
            actor->tick(scaled);
            if (s_shape.load(std::memory_order_relaxed) != shape) {
                recorded = false;
                finishFrom(visit.index);
                return;
            }
            if (activity() != learnedAt) {
                // An actor woke: any actor after this one may be it. Every ancestor of
                // the next entry is this actor or one of its ancestors, whose steps are set.
                walkAll<false>(dt, size_t{visit.index} + 1);
                return;
            }
        }
        ++k;
    }
}

void TickWalk::finishFrom(size_t index) {
    auto tickChildren = [](ActorBase* actor, float scaled, size_t from, size_t count) {
        for (size_t i = from; i < count; ++i)
            if (ActorBase* child = actor->children[i]) walk(child, scaled, nullptr, kNoParent, 0);
    };
    // Up to this tick nothing moved, so every actor on the way up has taken its
    // child count already, and it is the recorded one; the actor just ticked takes
    // its own now. `steps` holds the step of each of them, by depth.
    ActorBase* actor = entries[index].actor;
    tickChildren(actor, steps[entries[index].depth + 1], 0, actor->children.size());
    for (size_t i = index; links[i].parent != kNoParent; i = links[i].parent) {
        const size_t up = links[i].parent;
        tickChildren(entries[up].actor, steps[entries[up].depth + 1], size_t{links[i].slot} + 1, links[up].childCount);
    }
}

void TickWalk::frameSpentAt(ActorBase* actor) {
    const uint32_t frame = lua::ScriptPass::frameUnderWay();
    if (frame == 0 || frame == s_spentInFrame) return;
    s_spentInFrame = frame;
    s_spentAt = actor;
}

void TickWalk::tickTree(ActorBase* root, float dt) {
    // The passes over the tree's actions and scripts share the frame's budget.
    lua::ScriptFrame frame;
    const ActorBase* after = s_spentAt;
    if (!after || s_spentInFrame == lua::ScriptPass::frameUnderWay() || !root->isSelfOrAncestorOf(after)) {
        run(root, dt);
        return;
    }
    s_spentAt = nullptr;
    // A walk of the whole tree for each part: such frames are rare, and the recursion
    // follows every change the ticks make.
    bool passed = false;
    walkPart(root, dt, after, false, passed);
    walkPart(root, dt, after, true, passed);
}

bool TickWalk::walkPart(ActorBase* actor, float dt, const ActorBase* after, bool second, bool& passed) {
    if (actor->destroyed) return true;
    const float scaled = dt * actor->deltaTimeFactor;
    if (actor == after) {
        if (second) {
            actor->tick(scaled);
            return false;
        }
        passed = true;
    } else if (second || passed) {
        actor->tick(scaled);
    }
    const size_t count = actor->children.size();
    for (size_t i = 0; i < count; ++i)
        if (ActorBase* child = actor->children[i])
            if (!walkPart(child, scaled, after, second, passed)) return false;
    return true;
}

void tickTree(ActorBase* actor, float dt) { TickWalk::tickTree(actor, dt); }

}  // namespace engine
