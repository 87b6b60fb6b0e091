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
// has what the earlier ones left of it. Once a pass is cut, the frame's later
// passes refuse their callbacks (each fails as a refused call does, quietly: the
// cut pass reported), and every list that a callback of the frame's passes gave work
// to drops it at its next pass (ScriptFed): a runaway also ends when it runs
// through other lists or new objects.
//
// A pass that calls no script costs two stores; native code between the callbacks
// of a pass keeps the engine's reserve beyond the memory limit.

#include <cstdint>
#include <optional>

#include "engine/lua/lua_state.h"

namespace engine::lua {

// Held around a frame's passes (the tick of the game tree, a world's tick). Frames
// nested in one another are the outermost one.
class ScriptFrame {
public:
    ScriptFrame();
    ~ScriptFrame();
    ScriptFrame(const ScriptFrame&) = delete;
    ScriptFrame& operator=(const ScriptFrame&) = delete;
};

// Held by the owner of a list around one pass over it. Not copyable; never crosses
// a Lua error.
class ScriptPass {
public:
    // `stop(owner)` is called once when the pass is cut, while it runs: the owner
    // ends its walk there (a clear that takes effect at once).
    explicit ScriptPass(void (*stop)(void*) = nullptr, void* owner = nullptr)
        : m_previous(s_innermost), m_stop(stop), m_owner(owner) {
        s_innermost = this;
    }
    ~ScriptPass();
    ScriptPass(const ScriptPass&) = delete;
    ScriptPass& operator=(const ScriptPass&) = delete;

    // Whether the pass's callbacks ended as a tree (past the deadline, out of
    // memory, or a refusal that ends a tree): what the list holds should go. Asked
    // before the pass ends.
    bool cut() const;
    // The frame whose pass runs a callback now, for ScriptFed; 0 when none does.
    static uint32_t feedingFrame() { return s_innermost && s_innermost->m_calls > 0 ? s_innermost->m_frame : 0; }
    // Whether a pass of the frame numbered `frame` (a feedingFrame) was cut.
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
    double elapsed() const;
    // The tree ended: the owner stops its walk.
    void ended();

    static inline ScriptPass* s_innermost = nullptr;

    ScriptPass* m_previous;
    void (*m_stop)(void*);
    void* m_owner;
    std::optional<ScriptEntry> m_entry;
    std::optional<NativeSection> m_section;
    // When the entry began, by the watchdog's clock (nanoseconds).
    uint64_t m_began = 0;
    // The frame the pass belongs to; 0 outside frames.
    uint32_t m_frame = 0;
    // Calls under way inside the pass: 1 for a callback of its own.
    int m_calls = 0;
    uint64_t m_refusedBefore = 0;
    // Begun in a frame already cut: every callback refused.
    bool m_refusing = false;
    // Ended by a callback that failed for memory.
    bool m_outOfMemory = false;
    // The tree's end was seen: the owner was told.
    bool m_ended = false;
    // A callback refused after the end was named for the report.
    bool m_named = false;
};

// Kept by the owner of a list: whether a callback of a frame's passes gave the list
// work since the list's last pass.
class ScriptFed {
public:
    // When the list is given work.
    void note() {
        if (!m_frame) m_frame = ScriptPass::feedingFrame();
    }
    // At the start of the list's pass: whether it must drop what it holds, as its
    // work came from a frame whose passes were cut. Starts over.
    bool condemned() {
        const uint32_t frame = m_frame;
        m_frame = 0;
        return frame != 0 && ScriptPass::frameWasCut(frame);
    }

private:
    uint32_t m_frame = 0;
};

}  // namespace engine::lua
