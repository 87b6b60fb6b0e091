#pragma once
// The passes a frame makes over lists that script callbacks add to: an actor's
// actions, a game object's tasks, a timer's triggers. Each callback is a short call
// of its own, so a zero-time action that adds two more of itself doubles every
// frame's pass while no call ever nears the deadline, until a frame never ends.
//
// A pass holds its callbacks as one tree of calls: the first one begins a
// ScriptEntry that the others nest in, up to the pass's end. They share its
// deadline and end together as any tree does: once it has passed, or once one of
// them failed for memory (the limit met by what the pass adds), the running
// callback stops, no later one starts, and the tree is reported once, naming the
// line where it stopped (or, when the deadline passed in the engine's own work, the
// callback that did not start). Such a pass is `cut`: its owner is told at once,
// stops its walk and drops what the list holds.
//
// The passes of one frame (a ScriptFrame) share the deadline as a whole: each pass
// has what the earlier ones' callbacks left of it. Once a pass is cut, the frame's later
// passes wait for the next frame (their owners skip them). Work that a callback of
// a pass gave another list (an action for another actor, a task for a new object)
// is what a runaway spreads by: a list holding such work that has not run yet when
// the frame's passes are cut, or that was given it in a frame whose passes were
// cut, drops what it holds, and so does the list whose callbacks gave it (ScriptFed).
// Work a list's callbacks give only the list itself (an action that adds itself
// again) is left alone unless its own pass is cut.
//
// A pass that calls no script costs two stores; native code between the callbacks
// of a pass keeps the engine's reserve beyond the memory limit.

#include <cstdint>
#include <optional>

#include "engine/lua/lua_state.h"

namespace engine::lua {

class ScriptFed;

// Held around a frame's passes (the tick of the game tree, a world's tick). Frames
// nested in one another are the outermost one.
class ScriptFrame {
public:
    ScriptFrame();
    ~ScriptFrame();
    ScriptFrame(const ScriptFrame&) = delete;
    ScriptFrame& operator=(const ScriptFrame&) = delete;
};

// Held by the owner of a list around one pass over it, unless frameCut. Not
// copyable; never crosses a Lua error.
class ScriptPass {
public:
    // `fed`: the list's. `stop(owner)`, when given, is called once when the pass is
    // cut, while it runs: the owner ends its walk there (a clear that takes effect
    // at once).
    explicit ScriptPass(ScriptFed& fed, void (*stop)(void*) = nullptr, void* owner = nullptr)
        : m_previous(s_innermost), m_fed(&fed), m_owner(owner), m_stop(stop) {
        s_innermost = this;
    }
    ~ScriptPass();
    ScriptPass(const ScriptPass&) = delete;
    ScriptPass& operator=(const ScriptPass&) = delete;

    // Whether the pass's callbacks ended as a tree (past the deadline, out of
    // memory, or a refusal that ends a tree): what the list holds should go. Asked
    // by the owner once its walk is over (the owner is told then, if it was not
    // while the walk ran), and by the pass's end.
    bool cut();
    // Whether a pass of the frame under way was cut: later passes wait for the next.
    static bool frameCut();
    // Whether a pass of the frame numbered `frame` (a ScriptFed's) was cut.
    static bool frameWasCut(uint32_t frame);

    // Around every native call into scripts (qvlb::detail::scriptCall), given the
    // function and its `argumentCount` arguments on top of L: the first one of a
    // pass begins its entry; `status` is the call's.
    static void beforeCall(lua_State* L, int argumentCount) {
        if (s_innermost) s_innermost->enter(L, argumentCount);
    }
    static void afterCall(int status) {
        if (s_innermost) s_innermost->leave(status);
    }

private:
    void enter(lua_State* L, int argumentCount);
    void leave(int status);
    // Seconds the direct callback under way has run.
    double inCallback() const;
    // Whether the frame's passes, this one with them, used the deadline up.
    bool overBudget() const;
    // The tree ended: its report names `where` unless it named a line already, and
    // the owner stops its walk.
    void endAt(const char* where);

    static inline ScriptPass* s_innermost = nullptr;

    friend class ScriptFed;

    ScriptPass* m_previous;
    ScriptFed* m_fed;
    void* m_owner;
    void (*m_stop)(void*);
    std::optional<ScriptEntry> m_entry;
    std::optional<NativeSection> m_section;
    // When the direct callback under way began, by the watchdog's clock (nanoseconds).
    uint64_t m_callBegan = 0;
    // The frame the pass belongs to; 0 outside frames.
    uint32_t m_frame = 0;
    // Calls under way inside the pass: 1 for a callback of its own.
    int m_calls = 0;
    uint64_t m_refusedBefore = 0;
    // Ended by a callback that failed for memory.
    bool m_outOfMemory = false;
    // The tree's end was seen: the owner was told.
    bool m_ended = false;
    // "file:line: script timeout" for the pass's first callback, by where it is
    // defined.
    char m_firstCallback[LUA_IDSIZE + 48];
};

// Kept by the owner of a list: whether a callback of a frame's passes over another
// list gave this one work since its last pass, or one of this list's callbacks gave
// another list work, and in which frame. Both go when the frame's passes are
// cut: a runaway that spreads through new lists ends with the lists it spread from,
// even those that keep work of their own (an action that adds itself again and
// spawns an actor with another).
class ScriptFed {
public:
    // When the list is given work.
    void note() {
        const ScriptPass* pass = ScriptPass::s_innermost;
        if (!pass || pass->m_calls == 0 || !pass->m_frame || pass->m_fed == this) return;
        mark(pass->m_frame);
        pass->m_fed->mark(pass->m_frame);
    }
    // At the start of the list's pass: whether it must drop what it holds, as the
    // frame's passes were cut while such work waited in it, or it came from a frame
    // whose passes were cut. Starts over when it answers for a pass that runs.
    bool condemned() {
        const uint32_t frame = m_frame;
        if (frame && ScriptPass::frameCut()) {
            m_frame = 0;
            return true;
        }
        if (!ScriptPass::frameCut()) m_frame = 0;
        return frame != 0 && ScriptPass::frameWasCut(frame);
    }

private:
    // The latest frame that fed the list, unless an earlier one was cut: a list fed
    // again in later frames, before its pass, still goes.
    void mark(uint32_t frame) {
        if (m_frame != frame && (!m_frame || !ScriptPass::frameWasCut(m_frame))) m_frame = frame;
    }

    uint32_t m_frame = 0;
};

}  // namespace engine::lua
