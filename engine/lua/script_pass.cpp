#include "engine/lua/script_pass.h"

#include <lua.hpp>

#include <cstdio>
#include <cstring>

#include "engine/lua/lua_private.h"
#include "engine/lua/ref.h"

namespace engine::lua {
namespace {

// Frames and passes belong to the thread that runs scripts.
using script_pass_detail::s_frameCut;
using script_pass_detail::s_frames;
using script_pass_detail::s_frameSerial;
// A list dropped what it held for memory: collected again once the frame's objects
// are deleted.
bool s_collectAfterPurge = false;

// A full collection finalizes the engine objects that went with what it frees;
// their blocks go at the next.
void collectTwice() {
    LuaState::instance().collectGarbage();
    LuaState::instance().collectGarbage();
}

// Whether a call that failed with `status` failed for memory: Lua's memory error,
// or the words of one (as a binding raises them) with the limit met meanwhile. A
// script's own error is not, even after it caught a refusal.
bool failedForMemory(lua_State* L, int status, uint64_t refusedBefore) {
    if (status == LUA_ERRMEM) return true;
    if (LuaState::getRefusedBlocks() == refusedBefore || lua_type(L, -1) != LUA_TSTRING) return false;
    static constexpr char kWords[] = "not enough memory";
    constexpr size_t kLength = sizeof(kWords) - 1;
    const char* text = lua_tostring(L, -1);
    const size_t line = std::strcspn(text, "\n");
    return line >= kLength && std::memcmp(text + line - kLength, kWords, kLength) == 0;
}

}  // namespace

ScriptFrame::ScriptFrame() {
    if (s_frames > 0) {
        ++s_frames;
        m_kind = Kind::Nested;
        return;
    }
    // Inside a script's call, its callbacks are that call's.
    if (ScriptEntry::active()) return;
    ++s_frames;
    m_kind = Kind::Outermost;
    if (++s_frameSerial == 0) s_frameSerial = 1;
    s_frameCut = false;
    detail::openScriptFrame(s_frameSerial, LuaState::getScriptTimeout());
}

ScriptFrame::~ScriptFrame() {
    if (m_kind == Kind::None) return;
    const bool spent = m_kind == Kind::Outermost && ScriptPass::frameCut();
    --s_frames;
    if (m_kind != Kind::Outermost) return;
    detail::openScriptFrame(0, 0);
    // No call failed (a stopped one has its own report), but a frame that took the
    // whole budget is slow enough to say so, once.
    if (spent && !s_frameCut) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "the frame's script work took its %g s budget: the ticks and passes left wait for the next frame",
                      LuaState::getScriptTimeout());
        qvlb::reportCallError(text);
    }
}

void ScriptFrame::objectsDeleted() {
    if (!s_collectAfterPurge) return;
    s_collectAfterPurge = false;
    collectTwice();
}

ScriptPass::Call ScriptPass::beforeCall() {
    if (s_frames == 0 || ScriptEntry::active()) return {false, 0};
    return {true, LuaState::getRefusedBlocks()};
}

void ScriptPass::ended(const Call& call, lua_State* L, int status) {
    const bool overdue = detail::outermostEndedPastDeadline();
    if (!overdue && (status == 0 || !failedForMemory(L, status, call.refusedBefore))) return;
    // Past its own deadline, the call spent the frame's budget too.
    if (overdue) s_frameCut = true;
    if (s_innermost) s_innermost->stopHere(!overdue);
}

void ScriptPass::stopHere(bool memory) {
    if (m_cut) return;
    m_cut = true;
    m_collect = memory;
    if (m_stop) m_stop(m_owner);
}

void ScriptPass::collectDropped() {
    // The heap the list held is room the next calls need at once, not at the pace
    // of the collector's steps between frames; the engine objects it held give their
    // blocks back once deleted.
    LuaState::instance().collectForRoom(2);
    s_collectAfterPurge = true;
}

}  // namespace engine::lua
