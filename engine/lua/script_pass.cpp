#include "engine/lua/script_pass.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "engine/lua/lua_private.h"

namespace engine::lua {
namespace {

// Frames and passes belong to the thread that runs scripts. Frames nested now.
int s_frames = 0;
// Numbers the outermost frames, from 1.
uint32_t s_frameSerial = 0;
// Seconds the outermost frame's passes have spent in their callbacks.
double s_frameSpent = 0;
// A pass of the outermost frame was cut.
bool s_frameCut = false;
// One was cut for memory: the lists dropped after it are collected as the frame ends.
bool s_frameOutOfMemory = false;
// The latest frames whose passes were cut: a list fed in one drops the work at its
// next pass, which comes a step or a trigger's delay later.
uint32_t s_cutFrames[16] = {};
size_t s_nextCutFrame = 0;

// "file:line: script timeout" for the function below the `argumentCount` arguments
// on top of L, by where it is defined; empty for a native function.
void whereDefined(lua_State* L, int argumentCount, char* out, size_t size) {
    out[0] = '\0';
    if (lua_type(L, -argumentCount - 1) != LUA_TFUNCTION) return;
    lua_Debug ar;
    lua_pushvalue(L, -argumentCount - 1);
    if (!lua_getinfo(L, ">S", &ar) || ar.linedefined <= 0) return;
    std::snprintf(out, size, "%s:%d: script timeout", ar.short_src, ar.linedefined);
}

}  // namespace

ScriptFrame::ScriptFrame() {
    if (s_frames++ > 0) return;
    if (++s_frameSerial == 0) s_frameSerial = 1;
    s_frameSpent = 0;
    s_frameCut = false;
    s_frameOutOfMemory = false;
}

ScriptFrame::~ScriptFrame() {
    if (--s_frames > 0 || !s_frameOutOfMemory) return;
    s_frameOutOfMemory = false;
    // What the lists that went with the cut held, dropped after its own collection,
    // is room the next frame's scripts need: a cycle finalizes the engine objects'
    // blocks, the next frees them.
    LuaState::instance().collectGarbage();
    LuaState::instance().collectGarbage();
}

bool ScriptPass::frameCut() { return s_frames > 0 && s_frameCut; }

bool ScriptPass::frameWasCut(uint32_t frame) {
    return std::find(std::begin(s_cutFrames), std::end(s_cutFrames), frame) != std::end(s_cutFrames);
}

double ScriptPass::inCallback() const {
    const uint64_t now = detail::watchdogNanoseconds();
    return now > m_callBegan ? static_cast<double>(now - m_callBegan) / 1e9 : 0.0;
}

bool ScriptPass::overBudget() const {
    const double timeout = LuaState::getScriptTimeout();
    return m_frame && timeout > 0 && s_frameSpent >= timeout;
}

void ScriptPass::endAt(const char* where) {
    // The tree names the line where a script was stopped, when it was; else this.
    if (where[0]) ScriptEntry::silenced(where);
    m_ended = true;
    if (m_stop) m_stop(m_owner);
}

void ScriptPass::enter(lua_State* L, int argumentCount) {
    if (m_entry) {
        if (++m_calls > 1) return;
    } else {
        // A pass that a script's own call runs: its callbacks belong to that call's tree.
        if (ScriptEntry::active()) return;
        m_frame = s_frames > 0 ? s_frameSerial : 0;
        const double timeout = LuaState::getScriptTimeout();
        // What the frame's earlier passes left (ScriptEntry keeps a nanosecond of it).
        m_entry.emplace(nullptr, false, m_frame && timeout > 0 ? timeout - s_frameSpent : -1.0);
        m_section.emplace();
        m_calls = 1;
        // The pass's first callback names it when its end is seen with no callback
        // to name (after its last one).
        whereDefined(L, argumentCount, m_firstCallback, sizeof(m_firstCallback));
    }
    m_refusedBefore = LuaState::getRefusedBlocks();
    m_callBegan = detail::watchdogNanoseconds();
    if (m_ended) return;
    // Past the deadline (the watchdog's, or the frame's, used up by the passes
    // between two of its looks) before this callback starts: it is refused, and
    // named, as the deadline passed in the engine's work where no script ran.
    if (!ScriptEntry::pastDeadline() && !overBudget()) return;
    if (!ScriptEntry::pastDeadline()) ScriptEntry::end("script timeout");
    char where[sizeof(m_firstCallback)];
    whereDefined(L, argumentCount, where, sizeof(where));
    endAt(where);
}

void ScriptPass::leave(int status) {
    if (!m_entry || m_calls == 0 || --m_calls > 0) return;
    // The deadline is the scripts': the engine's own work between callbacks (moving,
    // deleting what they left) counts against none of them.
    if (m_frame) s_frameSpent += inCallback();
    if (m_ended) return;
    if (!ScriptEntry::pastDeadline() && status != 0 && LuaState::getRefusedBlocks() != m_refusedBefore) {
        // One of the pass's own callbacks failed for memory: what the pass added holds
        // the heap, and every later callback would fail the same way, each reported.
        // Its report names the line.
        ScriptEntry::end("not enough memory");
        m_outOfMemory = true;
        endAt("");
    } else if (ScriptEntry::pastDeadline() || overBudget()) {
        // Stopped inside (its report names the line), past the deadline after its
        // last line, or the one that used the frame's deadline up.
        if (!ScriptEntry::pastDeadline()) ScriptEntry::end("script timeout");
        endAt(m_firstCallback);
    }
}

bool ScriptPass::cut() {
    if (!m_entry || !ScriptEntry::pastDeadline()) return false;
    // Past the deadline in the engine's work after the last callback, where the
    // watchdog found it: named by the pass's first callback.
    if (!m_ended) endAt(m_firstCallback);
    return true;
}

ScriptPass::~ScriptPass() {
    // What runs from here on (the entry's closing collection, finalizers) is no
    // callback of the pass.
    s_innermost = m_previous;
    if (!m_entry) return;
    if (cut() && m_frame && m_frame == s_frameSerial && s_frames > 0) {
        s_frameCut = true;
        s_cutFrames[s_nextCutFrame] = m_frame;
        s_nextCutFrame = (s_nextCutFrame + 1) % std::size(s_cutFrames);
    }
    m_section.reset();
    m_entry.reset();
    // The entry's end collected what the pass held and finalized the engine objects
    // dropped with it; their blocks go at the cycle after, which the frame's other
    // scripts would otherwise wait for at the limit.
    if (m_outOfMemory) {
        LuaState::instance().collectGarbage();
        s_frameOutOfMemory = s_frames > 0;
    }
}

}  // namespace engine::lua
