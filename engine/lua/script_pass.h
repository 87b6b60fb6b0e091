#pragma once
// The bounds on a frame's script work. Every script callback the engine makes is a
// call of its own, run for a list: an actor's actions or its script's tick, an
// object's tasks, a timer's triggers, a heartbeat. Three rules, as the guide states
// them:
// - A call that runs past its own deadline (the script timeout), or fails for
//   memory, is stopped and reported once, and the list it ran for drops what it
//   holds (a script's tick waits a frame, then runs again). Nothing else is
//   dropped: what any call spawned or gave stays.
// - The calls of one frame's tick share a budget of one deadline: the watchdog adds
//   up the time they run. Once it is spent, no call is stopped for that: the one
//   under way runs on, and the frame's remaining ticks and passes wait for the next
//   frame, which runs them first: a walk over lists (the actor tree, a world's
//   tasks) starts after the list under way when the budget was spent, and ends with
//   it. A call past its own deadline spends the budget too.
// - So work that multiplies is bounded by the budget in every frame, which ends
//   within about one deadline past it, and by the heap, where its calls fail.
// Reading no clock, a callback costs what a call costs.

#include <atomic>
#include <cstdint>

#include "engine/lua/lua_state.h"

namespace engine::lua {

namespace script_pass_detail {
// Read inline around every call of a frame's script work, so that an ordinary call
// pays a few loads. Frames nested now (the thread that runs scripts).
inline int s_frames = 0;
// Numbers the outermost frames, from 1.
inline uint32_t s_frameSerial = 0;
// A call of the outermost frame ran past its deadline.
inline bool s_frameCut = false;
// The outermost call that ended last ran past its deadline (written by the state).
inline bool s_lastEndedOverdue = false;
// The outermost frame whose budget the watchdog found spent (written by the watchdog).
inline std::atomic<uint64_t> s_frameOverBudget{0};
}  // namespace script_pass_detail

// Held around a frame's script work (the game tree's tick, a world's tick). Frames
// nested in one another are the outermost one; a frame begun inside a script call
// is none (that call's deadline holds).
class ScriptFrame {
public:
    ScriptFrame();
    ~ScriptFrame();
    ScriptFrame(const ScriptFrame&) = delete;
    ScriptFrame& operator=(const ScriptFrame&) = delete;

    // Once the frame's destroyed objects are deleted (the engine's purge): after a
    // list dropped what it held for memory, the heap is collected again, as engine
    // objects it held give their blocks back only then.
    static void objectsDeleted();

private:
    enum class Kind { None, Nested, Outermost };
    Kind m_kind = Kind::None;
};

// Held by the owner of a list around one pass over it: a call made meanwhile that
// is stopped (past its deadline, or failing for memory) is the list's. Not
// copyable; never crosses a Lua error.
class ScriptPass {
public:
    // `stop(owner)`, when given, is called once, at once, when a call of the pass
    // is stopped: the owner drops what the list holds and ends its walk there.
    explicit ScriptPass(void (*stop)(void*) = nullptr, void* owner = nullptr)
        : m_previous(s_innermost), m_owner(owner), m_stop(stop) {
        s_innermost = this;
    }
    ~ScriptPass() {
        s_innermost = m_previous;
        if (m_collect) collectDropped();
    }
    ScriptPass(const ScriptPass&) = delete;
    ScriptPass& operator=(const ScriptPass&) = delete;

    // Whether a call of the pass was stopped: what the list holds went.
    bool cut() const { return m_cut; }
    // The outermost frame under way, numbered from 1; 0 outside frames.
    static uint32_t frameUnderWay() { return script_pass_detail::s_frames > 0 ? script_pass_detail::s_frameSerial : 0; }
    // Whether the frame under way has spent its budget: later passes and ticks wait
    // for the next frame, and a walk under way ends before its next call.
    static bool frameCut() {
        using namespace script_pass_detail;
        return s_frames > 0 && (s_frameCut || s_frameOverBudget.load(std::memory_order_relaxed) == s_frameSerial);
    }

    // Around every native call into scripts (qvlb::detail::scriptCall): a call
    // outside any script, inside a frame, is the frame's work.
    struct Call {
        bool counted;
        uint64_t refusedBefore;
    };
    static Call beforeCall();
    static void afterCall(const Call& call, lua_State* L, int status) {
        if (call.counted && (status != 0 || script_pass_detail::s_lastEndedOverdue)) ended(call, L, status);
    }

private:
    static void ended(const Call& call, lua_State* L, int status);
    // A call of the pass was stopped (`memory`: failing for memory).
    void stopHere(bool memory);
    // After the list dropped what it held for memory: the heap it held, collected.
    static void collectDropped();

    static inline ScriptPass* s_innermost = nullptr;

    ScriptPass* m_previous;
    void* m_owner;
    void (*m_stop)(void*);
    bool m_cut = false;
    bool m_collect = false;
};

}  // namespace engine::lua
