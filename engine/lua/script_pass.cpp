#include "engine/lua/script_pass.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/lua/lua_private.h"

namespace engine::lua {
namespace {

using script_pass_detail::s_condemnedGroups;

// Frames and passes belong to the thread that runs scripts.
using script_pass_detail::s_frameCut;
using script_pass_detail::s_frames;
using script_pass_detail::s_frameSerial;
// A call of the frame was cut for memory: what the lists that went with it
// dropped after its own collection is collected as the frame ends.
bool s_frameOutOfMemory = false;
// Lists of a family that went at a cut for memory dropped what they held: collected
// as the frame ends, and again once the frame's objects are deleted.
bool s_droppedAfterMemoryCut = false;
bool s_collectAfterPurge = false;

// A family (what a head's callbacks gave work to, and on) or one of its branches
// (what one of the head's gifts gave on). Kept while a list refers to it.
struct Group {
    uint32_t references = 0;
    // The last frame up to which the work its lists were given goes.
    uint32_t through = 0;
    // It went: every list of it (of a family: of every branch).
    bool condemned = false;
    // A family whose deep branches went; whose head goes.
    bool deepCondemned = false;
    bool headCondemned = false;
    // Counted in s_condemnedGroups.
    bool counted = false;
    // It went at a cut for memory.
    bool memory = false;
    // A branch whose work went two generations on.
    bool deep = false;
    // A family whose head keeps seeding it: the last frame whose gift of the head's
    // gave work on by the next frame, and how many such frames in a row.
    uint32_t seededFrame = 0;
    uint32_t seededRun = 0;
};

// A list's place in the families.
struct Record {
    // The family and branch of the work it holds (0: in none), each referred to.
    uint32_t family = 0;
    uint32_t branch = 0;
    // The family it heads, once it gave work while in none; referred to.
    uint32_t own = 0;
    // The frame its family last gave it work.
    uint32_t since = 0;
    // 1: given its work by the head; 2: by a member.
    uint8_t generation = 0;
};

// Never destroyed: lists may go during the process's exit.
std::vector<Group>& groups() {
    static std::vector<Group>& s_groups = *new std::vector<Group>(1);
    return s_groups;
}

std::vector<uint32_t>& freeGroups() {
    static std::vector<uint32_t>& s_free = *new std::vector<uint32_t>;
    return s_free;
}

std::vector<Record>& records() {
    static std::vector<Record>& s_records = *new std::vector<Record>(1);
    return s_records;
}

std::vector<uint32_t>& freeRecords() {
    static std::vector<uint32_t>& s_free = *new std::vector<uint32_t>;
    return s_free;
}

uint32_t newGroup() {
    uint32_t index;
    if (!freeGroups().empty()) {
        index = freeGroups().back();
        freeGroups().pop_back();
        groups()[index] = Group{};
    } else {
        index = static_cast<uint32_t>(groups().size());
        groups().emplace_back();
    }
    groups()[index].references = 1;
    return index;
}

void refer(uint32_t group) {
    if (group) ++groups()[group].references;
}

void release(uint32_t group) {
    if (!group) return;
    Group& g = groups()[group];
    if (--g.references > 0) return;
    if (g.counted) --s_condemnedGroups;
    g = Group{};
    freeGroups().push_back(group);
}

// `group` went at a cut in `frame` (for `memory`): the work its lists were given
// up to then goes.
void condemn(Group& group, uint32_t frame, bool memory) {
    group.through = std::max(group.through, frame);
    group.memory = group.memory || memory;
    if (!group.counted) {
        group.counted = true;
        ++s_condemnedGroups;
    }
}

// Whether the work a member holds went with its family or branch.
bool doomed(const Record& r) {
    const Group& family = groups()[r.family];
    const Group& branch = groups()[r.branch];
    return (branch.condemned && r.since <= branch.through) || (family.condemned && r.since <= family.through) ||
           (family.deepCondemned && branch.deep && r.since <= family.through);
}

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
    s_frameOutOfMemory = false;
    detail::openScriptFrame(s_frameSerial, LuaState::getScriptTimeout());
}

ScriptFrame::~ScriptFrame() {
    if (m_kind == Kind::None) return;
    --s_frames;
    if (m_kind != Kind::Outermost) return;
    detail::openScriptFrame(0, 0);
    if (!s_frameOutOfMemory && !s_droppedAfterMemoryCut) return;
    s_frameOutOfMemory = false;
    // What went with the cut is room the next frame's scripts need.
    collectTwice();
    s_collectAfterPurge = s_droppedAfterMemoryCut;
    s_droppedAfterMemoryCut = false;
}

void ScriptFrame::objectsDeleted() {
    if (!s_collectAfterPurge) return;
    s_collectAfterPurge = false;
    collectTwice();
}

ScriptPass::Call ScriptPass::beforeCall() {
    if (s_frames == 0 || ScriptEntry::active()) return {false, 0};
    if (s_innermost) s_innermost->m_called = true;
    return {true, LuaState::getRefusedBlocks()};
}

void ScriptPass::ended(const Call& call, lua_State* L, int status) {
    bool memory = false;
    if (!detail::outermostEndedPastDeadline()) {
        if (status == 0 || !failedForMemory(L, status, call.refusedBefore)) return;
        memory = true;
    }
    s_frameCut = true;
    s_frameOutOfMemory = s_frameOutOfMemory || memory;
    if (s_innermost) s_innermost->cutHere(memory);
}

void ScriptPass::cutHere(bool memory) {
    if (m_cut) return;
    m_cut = true;
    m_collect = memory;
    const uint32_t frame = s_frameSerial;
    if (const uint32_t index = m_fed->m_record & ScriptFed::kIndex) {
        Record& x = records()[index];
        if (x.family) {
            // What its branch holds goes (the list too, when it has no stop of its
            // own), and the family's work that went two generations on; all of it,
            // and the head, when the head keeps seeding it.
            Group& branch = groups()[x.branch];
            branch.condemned = true;
            condemn(branch, frame, memory);
            Group& family = groups()[x.family];
            family.deepCondemned = true;
            if (family.seededRun >= 2 && family.seededFrame + 2 >= frame) {
                family.condemned = true;
                family.headCondemned = true;
            }
            condemn(family, frame, memory);
            if (m_stop) m_fed->leave();
        }
        if (x.own) {
            // Everything it gave, and on.
            Group& family = groups()[x.own];
            family.condemned = true;
            condemn(family, frame, memory);
            release(x.own);
            x.own = 0;
        }
    }
    if (m_stop) m_stop(m_owner);
}

void ScriptPass::finish() {
    if (m_previous && m_previous->m_fed == m_fed) {
        // A pass inside the list's own (an actor's actions inside its tick's): one pass.
        m_previous->m_called = m_previous->m_called || m_called;
        m_previous->m_gave = m_previous->m_gave || m_gave;
    } else if (m_called && !m_gave && !m_cut && (m_fed->m_record & ScriptFed::kMember)) {
        // Its callbacks gave nothing on: what it holds is its own now.
        m_fed->leave();
    }
    // The list dropped what filled the heap: the scripts that come next find the
    // room at once, not at the collector's pace.
    if (m_collect) collectTwice();
}

uint32_t ScriptFed::record() {
    if (const uint32_t index = m_record & ScriptFed::kIndex) return index;
    uint32_t index;
    if (!freeRecords().empty()) {
        index = freeRecords().back();
        freeRecords().pop_back();
        records()[index] = Record{};
    } else {
        index = static_cast<uint32_t>(records().size());
        records().emplace_back();
    }
    m_record = (m_record & ~kIndex) | index;
    return index;
}

void ScriptFed::leave() {
    const uint32_t index = m_record & ScriptFed::kIndex;
    if (!index) return;
    Record& r = records()[index];
    release(r.family);
    release(r.branch);
    r.family = r.branch = 0;
    r.generation = 0;
    m_record &= ~kMember;
}

ScriptFed::~ScriptFed() {
    const uint32_t index = m_record & ScriptFed::kIndex;
    if (!index) return;
    Record& r = records()[index];
    release(r.family);
    release(r.branch);
    release(r.own);
    r = Record{};
    freeRecords().push_back(index);
}

void ScriptFed::given() {
    ScriptPass* pass = ScriptPass::s_innermost;
    // Only what a script gives another list: its pass's native work is the list's own.
    if (pass->m_fed == this || !ScriptEntry::active()) return;
    pass->m_gave = true;
    const uint32_t frame = s_frameSerial;
    const uint32_t giver = pass->m_fed->record();
    uint32_t family;
    uint32_t branch = 0;
    uint8_t generation;
    if (records()[giver].family) {
        const Record& g = records()[giver];
        family = g.family;
        branch = g.branch;
        generation = 2;
        if (g.generation >= 2) {
            groups()[branch].deep = true;
        } else if (g.since + 1 >= frame) {
            // A gift of the head's gives on by the next frame: the head seeds.
            Group& f = groups()[family];
            if (f.seededFrame != g.since) {
                f.seededRun = f.seededFrame + 1 == g.since ? f.seededRun + 1 : 1;
                f.seededFrame = g.since;
            }
        }
    } else {
        if (!records()[giver].own) {
            const uint32_t own = newGroup();
            records()[giver].own = own;
        }
        family = records()[giver].own;
        generation = 1;
    }
    const uint32_t index = record();
    Record& r = records()[index];
    if (r.family == family) {
        r.since = frame;
        return;
    }
    // Work the runaway gave it stays doomed, whoever gives it more.
    if (r.family && doomed(r)) return;
    release(r.family);
    release(r.branch);
    refer(family);
    r.family = family;
    if (generation == 1) {
        const uint32_t own = newGroup();
        records()[index].branch = own;
    } else {
        refer(branch);
        r.branch = branch;
    }
    records()[index].generation = generation;
    records()[index].since = frame;
    m_record |= kMember;
}

bool ScriptFed::checkCondemned() {
    const uint32_t index = m_record & ScriptFed::kIndex;
    Record& r = records()[index];
    if (r.family && doomed(r)) {
        if (groups()[r.family].memory || groups()[r.branch].memory) s_droppedAfterMemoryCut = true;
        leave();
    } else if (r.own && groups()[r.own].headCondemned) {
        if (groups()[r.own].memory) s_droppedAfterMemoryCut = true;
        release(r.own);
        r.own = 0;
    } else {
        return false;
    }
    return true;
}

}  // namespace engine::lua
