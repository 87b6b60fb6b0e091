#pragma once
// The bound on a frame's script work. Each script callback the engine makes is a
// call of its own, but the calls of one frame's tick (actors' ticks and actions, a
// world's tasks, triggers, heartbeats and messages) share one deadline, the script
// timeout: the watchdog adds up the time they run, and once the sum reaches it,
// stops the one under way as a timeout does. A call that ran past the deadline or
// failed for memory cuts the frame: it is reported once, as any failed callback,
// and the frame's later ticks and passes wait for the next frame, so that work that
// doubles every frame ends in the frame where it meets either bound, and no burst of
// refusals pays a collection each. Reading no clock, a callback costs what a call
// costs.
//
// What a cut drops is the runaway's. Work a callback gives another list (an action
// for another actor, a script for a new one, a task for another object, a trigger
// for another timer, a heartbeat started) puts the receiver in the giver's family
// (the giver's own when the giver is in none, which then heads it), in the giver's
// branch (the receiver's own when the head gives). A member whose pass runs a
// callback and gives nothing on leaves its family: what it holds is its own. At a
// cut, the list whose callback cut the frame drops what it holds (a script's tick
// keeps its script: it waits a frame, which runs what it put off, then runs again),
// and:
// - when it heads a family, that family goes (everything it gave, and on);
// - when it is a member, its branch goes, and every branch of the family whose work
//   went two generations on; when the head kept seeding the family (what it gave in
//   each of the last two frames gave work on by the next), the whole family and the
//   head go too.
// A list that goes drops what it holds at its next pass (at once, when it waits);
// an actor among them that a script spawned inside a pass is destroyed. Work given
// after the cut frame stays. Every other list loses nothing: after a cut it waits a
// frame at most.

#include <atomic>
#include <cstdint>

#include "engine/lua/lua_state.h"

namespace engine::lua {

class ScriptFed;

namespace script_pass_detail {
// Groups (families and branches) that went at a cut and still have lists.
inline uint32_t s_condemnedGroups = 0;
// Read inline around every call of a frame's script work, so that an ordinary call
// pays a few loads. Frames nested now (the thread that runs scripts).
inline int s_frames = 0;
// Numbers the outermost frames, from 1.
inline uint32_t s_frameSerial = 0;
// A call of the outermost frame cut it.
inline bool s_frameCut = false;
// The outermost call that ended last ran past its deadline (written by the state).
inline bool s_lastEndedOverdue = false;
// The outermost frame whose time the watchdog found spent (written by the watchdog).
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
    // cut for memory whose runaway's lists dropped what they held, or went, the
    // heap is collected, so that the next frame's scripts find the room.
    static void objectsDeleted();

private:
    enum class Kind { None, Nested, Outermost };
    Kind m_kind = Kind::None;
};

// Held by the owner of a list (or an actor's script) around one pass over it,
// unless frameCut: callbacks made meanwhile are the list's, and so is the work they
// give other lists. Not copyable; never crosses a Lua error.
class ScriptPass {
public:
    // `fed`: the list's. `stop(owner)`, when given, is called once, at once, when a
    // callback of the pass cut the frame: the owner drops what the list holds and
    // ends its walk there. Without one (a script's tick, which the next frame runs
    // again), the list goes with its family only.
    ScriptPass(ScriptFed& fed, void (*stop)(void*) = nullptr, void* owner = nullptr)
        : m_previous(s_innermost), m_fed(&fed), m_owner(owner), m_stop(stop) {
        s_innermost = this;
    }
    inline ~ScriptPass();
    ScriptPass(const ScriptPass&) = delete;
    ScriptPass& operator=(const ScriptPass&) = delete;

    // Whether a callback of the pass cut the frame: what the list holds went.
    bool cut() const { return m_cut; }
    // Whether the frame under way was cut: later passes and ticks wait for the next.
    // The outermost frame under way, numbered from 1; 0 outside frames.
    static uint32_t frameUnderWay() { return script_pass_detail::s_frames > 0 ? script_pass_detail::s_frameSerial : 0; }
    static bool frameCut() {
        using namespace script_pass_detail;
        return s_frames > 0 && (s_frameCut || (s_frameSerial != 0 &&
                                               s_frameOverBudget.load(std::memory_order_relaxed) == s_frameSerial));
    }
    // Whether a script runs inside a pass now: what it makes is the pass's list's.
    static bool underWay() { return s_innermost && ScriptEntry::active(); }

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
    friend class ScriptFed;

    static void ended(const Call& call, lua_State* L, int status);
    // A callback of the pass cut the frame (`memory`: failing for memory).
    void cutHere(bool memory);
    // The end of a pass that was nested, gave a member's work on, or was cut.
    void finish();

    static inline ScriptPass* s_innermost = nullptr;

    ScriptPass* m_previous;
    ScriptFed* m_fed;
    void* m_owner;
    void (*m_stop)(void*);
    // A callback of the pass ran; one of them gave another list work.
    bool m_called = false;
    bool m_gave = false;
    bool m_cut = false;
    // Cut for memory: the heap is collected once the list dropped what it held.
    bool m_collect = false;
};

// Kept by the owner of a list: its place in the families of given work.
class ScriptFed {
public:
    ScriptFed() = default;
    ~ScriptFed();
    ScriptFed(const ScriptFed&) = delete;
    ScriptFed& operator=(const ScriptFed&) = delete;

    // When the list is given work.
    void note() {
        if (ScriptPass::s_innermost) given();
    }
    // At the start of the list's pass, or when it waits: whether it must drop what
    // it holds, as its family or branch went at a cut. Answers once.
    bool condemned() {
        return script_pass_detail::s_condemnedGroups != 0 && (m_record & kIndex) != 0 && checkCondemned();
    }
    // When its owner (an actor) is spawned: whether a script spawned it inside a
    // pass, so that it is the runaway's own when its family goes.
    void made() {
        if (ScriptPass::underWay()) m_record |= kMadeInPass;
    }
    bool madeInPass() const { return (m_record & kMadeInPass) != 0; }

private:
    friend class ScriptPass;

    void given();
    bool checkCondemned();
    // The index of the list's record (script_pass.cpp), made when it has none.
    uint32_t record();
    // Leaves its family: what it holds is its own.
    void leave();

    // The index of its record, and two bits: a member of a family; made in a pass.
    static constexpr uint32_t kMember = uint32_t{1} << 31;
    static constexpr uint32_t kMadeInPass = uint32_t{1} << 30;
    static constexpr uint32_t kIndex = kMadeInPass - 1;
    uint32_t m_record = 0;
};

// Inline: a pass whose list keeps what it holds (every ordinary tick's) ends in a
// few loads.
inline ScriptPass::~ScriptPass() {
    s_innermost = m_previous;
    if (m_previous || m_collect || (m_called && !m_gave && !m_cut && (m_fed->m_record & ScriptFed::kMember))) finish();
}

}  // namespace engine::lua
