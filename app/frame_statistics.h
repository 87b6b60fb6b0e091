#pragma once
// Frame statistics: one record of timing and memory figures per drawn frame,
// written as a comma-separated file into the documents directory. It hears the
// view's four calls around each frame through the game view controller, which
// starts it when the game shows and asks it to save when the application resigns
// active. Records gathered by `start` stay until the next `start`; every save
// writes them all (except the newest, still being drawn) to a new file.

#include <cstdint>
#include <deque>
#include <string>

#include "platform/view/gl_view.h"

namespace engine {
class Engine;
}

namespace app {

namespace glview2 {
struct FrameData {
    // engine::now at the frame's pre-draw and post-draw calls.
    double start = 0;
    double end = 0;
    // Seconds spent gathering the figures below, after `end`.
    double statsCost = 0;
    // Bytes the script state holds.
    int32_t luaMemory = 0;
    // Bytes of the resource manager.
    uint32_t resourceMemory = 0;
    // Live actors under the engine's root game, the root included.
    int32_t sceneActors = 0;
    // Never filled.
    int32_t windowActors = 0;
};
}  // namespace glview2

class GLView2Statistics : public platform::GLViewStatisticsDelegate {
public:
    // All three figures gathered, not recording.
    explicit GLView2Statistics(engine::Engine& engine) : m_engine(engine) {}

    bool gatherLuaMemory() const { return m_gatherLuaMemory; }
    void setGatherLuaMemory(bool on) { m_gatherLuaMemory = on; }
    bool gatherTextureMemory() const { return m_gatherTextureMemory; }
    void setGatherTextureMemory(bool on) { m_gatherTextureMemory = on; }
    bool gatherActorCounts() const { return m_gatherActorCounts; }
    void setGatherActorCounts(bool on) { m_gatherActorCounts = on; }

    // Empties the records and starts recording.
    void start();
    void end() { m_recording = false; }
    bool isRecording() const { return m_recording; }

    void glViewPreDraw(platform::GLView& view) override;
    void glViewPreDelegateRender(platform::GLView&) override {}
    void glViewPostDelegateRender(platform::GLView&) override {}
    void glViewPostDraw(platform::GLView& view) override;

    // Writes the records to the first free file name that `nameFormat` gives with
    // 1, 2, 3 ... in place of its "%d", in platform::documentsDirectory(),
    // atomically. Answers the path written; empty when there was nothing to write
    // or the write failed (logged, and no partial file is left).
    std::string saveCSV(const std::string& nameFormat);
    // The file's text for the records and the gather flags as they are now.
    std::string csvText() const;

    const std::deque<glview2::FrameData>& frames() const { return m_frames; }

private:
    engine::Engine& m_engine;
    bool m_gatherLuaMemory = true;
    bool m_gatherTextureMemory = true;
    bool m_gatherActorCounts = true;
    bool m_recording = false;
    std::deque<glview2::FrameData> m_frames;
};

}  // namespace app
