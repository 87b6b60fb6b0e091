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
// Seconds the outermost frame's passes have held their entries.
double s_frameSpent = 0;
// A pass of the outermost frame was cut.
bool s_frameCut = false;
// The latest frames whose passes were cut: a list fed in one drops the work at its
// next pass, which comes a step or a trigger's delay later.
uint32_t s_cutFrames[16] = {};
size_t s_nextCutFrame = 0;

// Reports "file:line: script timeout" for the function below the `argumentCount`
// arguments on top of L, by where it is defined, unless the tree named its stop.
void nameRefused(lua_State* L, int argumentCount) {
    if (lua_type(L, -argumentCount - 1) != LUA_TFUNCTION) return;
    lua_Debug ar;
    lua_pushvalue(L, -argumentCount - 1);
    if (!lua_getinfo(L, ">S", &ar) || ar.linedefined <= 0) return;
    char text[LUA_IDSIZE + 48];
    std::snprintf(text, sizeof(text), "%s:%d: script timeout", ar.short_src, ar.linedefined);
    ScriptEntry::silenced(text);
}

}  // namespace

ScriptFrame::ScriptFrame() {
    if (s_frames++ > 0) return;
    if (++s_frameSerial == 0) s_frameSerial = 1;
    s_frameSpent = 0;
    s_frameCut = false;
}

ScriptFrame::~ScriptFrame() { --s_frames; }

bool ScriptPass::frameWasCut(uint32_t frame) {
    return std::find(std::begin(s_cutFrames), std::end(s_cutFrames), frame) != std::end(s_cutFrames);
}

double ScriptPass::elapsed() const {
    const uint64_t now = detail::watchdogNanoseconds();
    return now > m_began ? static_cast<double>(now - m_began) / 1e9 : 0.0;
}

void ScriptPass::ended() {
    m_ended = true;
    if (m_stop) m_stop(m_owner);
}

void ScriptPass::enter(lua_State* L, int argumentCount) {
    const double timeout = LuaState::getScriptTimeout();
    if (m_entry) {
        if (++m_calls > 1) return;
    } else {
        // A pass that a script's own call runs: its callbacks belong to that call's tree.
        if (ScriptEntry::active()) return;
        m_frame = s_frames > 0 ? s_frameSerial : 0;
        // What the frame's earlier passes left (ScriptEntry keeps a nanosecond of it).
        m_entry.emplace(nullptr, false, m_frame && timeout > 0 ? timeout - s_frameSpent : -1.0);
        m_section.emplace();
        m_began = detail::watchdogNanoseconds();
        m_calls = 1;
        if (m_frame && s_frameCut) {
            m_refusing = true;
            m_ended = true;
            ScriptEntry::end("script timeout");
        }
    }
    m_refusedBefore = LuaState::getRefusedBlocks();
    if (m_refusing || m_named) return;
    if (!ScriptEntry::pastDeadline() && m_frame && timeout > 0 && s_frameSpent + elapsed() >= timeout) {
        // The frame's passes used the deadline up between looks of the watchdog (many
        // passes, each too short for it to see).
        ScriptEntry::end("script timeout");
    }
    if (!ScriptEntry::pastDeadline()) return;
    // The deadline passed in the engine's work (between two callbacks, or after a
    // callback's last line), where no script ran to name: the tree's report names
    // the first callback refused.
    m_named = true;
    nameRefused(L, argumentCount);
    if (!m_ended) ended();
}

void ScriptPass::leave(int status) {
    // A tree ended past its deadline is seen at the next callback, which it names
    // when the stop named no line.
    if (!m_entry || m_calls == 0 || --m_calls > 0 || m_ended || ScriptEntry::pastDeadline()) return;
    if (status != 0 && LuaState::getRefusedBlocks() != m_refusedBefore) {
        // One of the pass's own callbacks failed for memory: what the pass added holds
        // the heap, and every later callback would fail the same way, each reported.
        ScriptEntry::end("not enough memory");
        m_outOfMemory = true;
        m_named = true;
        ended();
    }
}

bool ScriptPass::cut() const { return m_entry && !m_refusing && ScriptEntry::pastDeadline(); }

ScriptPass::~ScriptPass() {
    // What runs from here on (the entry's closing collection, finalizers) is no
    // callback of the pass.
    s_innermost = m_previous;
    if (!m_entry) return;
    if (m_frame && m_frame == s_frameSerial && s_frames > 0) {
        s_frameSpent += elapsed();
        if (cut()) {
            s_frameCut = true;
            s_cutFrames[s_nextCutFrame] = m_frame;
            s_nextCutFrame = (s_nextCutFrame + 1) % std::size(s_cutFrames);
        }
    }
    m_section.reset();
    // The cut pass reported the tree's end: a refusing pass adds no report of its own.
    if (m_refusing) m_entry->finish(LuaState::instance().state, LUA_ERRRUN, 0, 0);
    m_entry.reset();
    // The entry's end collected what the pass held and finalized the engine objects
    // dropped with it; their blocks go at the cycle after, which the frame's other
    // scripts would otherwise wait for at the limit.
    if (m_outOfMemory) LuaState::instance().collectGarbage();
}

}  // namespace engine::lua
