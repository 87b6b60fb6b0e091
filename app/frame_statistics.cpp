/*
 * Times each drawn frame, samples memory and actor figures, and turns the records into
 * comma-separated text saved under a name not yet in use. While recording, the pre-draw call
 * appends a record and the post-draw call completes the last one, so the two must come in that
 * order. The three gather flags are read twice: when a frame is sampled and again when the text is
 * built. Saving only reads the records, and it settles on a free name before it builds and writes
 * the text.
 */
#include "app/frame_statistics.h"

#include <lua.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/foundation/clock.h"
#include "engine/foundation/log.h"
#include "engine/foundation/strings.h"
#include "engine/lua/lua_state.h"
#include "engine/resources/resources.h"
#include "engine/scene/actor.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"
#include "engine/storage/failed_saves.h"
#include "engine/storage/file_io.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace app {
namespace {

// The actor and its live descendants; a destroyed actor's subtree is not visited.
int32_t countActors(const engine::ActorBase& actor) {
    // Starts at 1 for the actor itself, so a root with two live, childless children gives 3. Only
    // children are tested for null or destroyed, not the actor passed in.
    int32_t count = 1;
    for (const engine::ActorBase* child : actor.getChildren())
        if (child && !child->isDestroyed()) count += countActors(*child);
    return count;
}

// `format` with its first "%d" replaced by `n` (no printf: the format is data).
std::string fileName(const std::string& format, int n) {
    // "run%d.csv" with 3 gives "run3.csv"; a format without "%d" comes back unchanged for every n.
    const size_t at = format.find("%d");
    if (at == std::string::npos) return format;
    return format.substr(0, at) + std::to_string(n) + format.substr(at + 2);
}

// Ten significant digits without trailing zeros: 0.5 stays "0.5", and 1234.5678901 becomes
// "1234.56789".
void appendNumber(std::string& out, double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    out += buffer;
}

}  // namespace

void GLView2Statistics::start() {
    m_frames.clear();
    m_recording = true;
}

void GLView2Statistics::glViewPreDraw(platform::GLView&) {
    if (!m_recording) return;
    // A new record is all zeros, so a figure whose gathering is switched off stays 0.
    m_frames.emplace_back();
    m_frames.back().start = engine::now();
}

void GLView2Statistics::glViewPostDraw(platform::GLView&) {
    // Recording can start between a frame's two calls; there is then no record to complete, and
    // back() on an empty deque would be undefined.
    if (!m_recording || m_frames.empty()) return;
    glview2::FrameData& frame = m_frames.back();
    // Taken before the sampling below, so that the frame's duration leaves out the cost of
    // gathering.
    frame.end = engine::now();
    if (m_gatherLuaMemory) {
        lua_State* L = engine::lua::LuaState::instance().state;
        // Lua answers whole kilobytes and the remaining bytes separately: 300 and 512 make 307712
        // bytes.
        frame.luaMemory = L ? lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0) : 0;
    }
    if (m_gatherTextureMemory) frame.resourceMemory = static_cast<uint32_t>(engine::Resources::get().getMemorySize());
    if (m_gatherActorCounts) {
        const engine::RootGame* root = m_engine.getRoot();
        frame.sceneActors = root ? countActors(*root) : 0;
    }
    frame.statsCost = engine::now() - frame.end;
}

std::string GLView2Statistics::csvText() const {
    // The optional columns must keep the same order and conditions here as in the rows below.
    std::string text = "Frame Number, Start, End, Duration, Stats Cost ";
    if (m_gatherLuaMemory) text += ", Lua Mem (kb)";
    if (m_gatherTextureMemory) text += ", Resource Mem (kb)";
    if (m_gatherActorCounts) text += ", Scene Actors, Window Actors";
    text += '\n';
    // The newest record belongs to a frame still being drawn, unless it is the only one.
    const size_t rows = m_frames.size() > 1 ? m_frames.size() - 1 : m_frames.size();
    for (size_t i = 0; i < rows; ++i) {
        const glview2::FrameData& f = m_frames[i];
        text += std::to_string(i);
        for (double value : {f.start, f.end, f.end - f.start, f.statsCost}) {
            text += ", ";
            appendNumber(text, value);
        }
        if (m_gatherLuaMemory) {
            text += ", ";
            // Bytes become kilobytes to match the heading: 307712 prints as 300.5.
            appendNumber(text, static_cast<float>(f.luaMemory) / 1024.0f);
        }
        if (m_gatherTextureMemory) {
            text += ", ";
            appendNumber(text, static_cast<float>(f.resourceMemory) / 1024.0f);
        }
        if (m_gatherActorCounts) text += ", " + std::to_string(f.sceneActors) + ", " + std::to_string(f.windowActors);
        text += '\n';
    }
    return text;
}

std::string GLView2Statistics::saveCSV(const std::string& nameFormat) {
    if (m_frames.empty()) {
        dbg::print("GLView2Statistics:saveCSV - no data to write, returning");
        return {};
    }
    platform::systemLog("GLView2Statistics::saveCSV");
    const std::string directory = platform::documentsDirectory();
    // Made, and its names looked up, through the walk that refuses links under the
    // home: by the folder's descriptor, so that no length of the whole path stops it.
    std::string why;
    const int folder = engine::storage::openStoreDirectory(directory, true, why);
    if (folder < 0) {
        platform::systemLog(
            engine::format("GLView2Statistics::saveCSV - '%s' cannot be reached (%s)", directory.c_str(), why.c_str())
                .c_str());
        return {};
    }
    std::string path;
    const bool numbered = nameFormat.find("%d") != std::string::npos;
    // Bounded: a directory that answers "exists" for every name must not hang the save.
    for (int n = 1; n <= 100000; ++n) {
        const std::string name = fileName(nameFormat, n);
        // A name a link took, even one that leads nowhere, is not free.
        struct stat st {};
        // Only ENOENT marks a name as free. Another error ends the search with its reason in
        // `why`, and success means the name is taken.
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                path = directory + "/" + name;
            } else {
                why = name + ": " + std::strerror(errno);
            }
            break;
        }
        // Without "%d" each further try would test the same name, so a taken one ends the search
        // and the existing file is kept.
        if (!numbered) break;
    }
    ::close(folder);
    // An empty `why` here means that the names tried were all taken.
    if (path.empty()) {
        platform::systemLog((why.empty()
                                 ? engine::format("GLView2Statistics::saveCSV - no free file name for '%s' in '%s'",
                                                  nameFormat.c_str(), directory.c_str())
                                 : engine::format("GLView2Statistics::saveCSV - no file made in '%s' (%s)",
                                                  directory.c_str(), why.c_str()))
                                .c_str());
        return {};
    }
    const std::string text = csvText();
    int count = 0;
    const int result =
        engine::storage::writeFileAtomic(path.c_str(), text.data(), static_cast<int>(text.size()), count);
    if (result != engine::storage::kFileOk) {
        engine::storage::reportFailedSave(
            path, engine::format("GLView2Statistics::saveCSV - '%s' could not be written (%s)", path.c_str(),
                                 engine::storage::resultText(result)));
        return {};
    }
    return path;
}

}  // namespace app
