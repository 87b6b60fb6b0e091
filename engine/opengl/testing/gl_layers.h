#pragma once
// Test layers in front of the GL call table (gl_api.h). While one is alive every
// ENGINE_GL call goes through it; the destructor puts back what was there. Layers
// nest: a counting layer made while a recording layer is alive counts calls that
// are then recorded.
//
// CountingLayer counts the calls per entry point and forwards them, so checks run
// against a real context. RecordingLayer calls no GL at all: it keeps each call
// with its arguments, hands out names 1, 2, 3... from the glGen* and glCreate*
// calls, answers 0 from every query (GL_FRAMEBUFFER_COMPLETE from the status
// checks) and lets checks ask no one.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/opengl/gl_api.h"

namespace engine::gl::testing {

class CountingLayer {
public:
    CountingLayer();
    ~CountingLayer();
    CountingLayer(const CountingLayer&) = delete;
    CountingLayer& operator=(const CountingLayer&) = delete;

    // Calls of the named entry point since the layer was made or reset.
    int count(const char* name) const;
    // Calls of every entry point.
    int total() const;
    void reset();

private:
    friend struct CountingAccess;
    Functions m_table;
    Functions m_next;
    const Functions* m_previous;
    const Functions* m_previousCheck;
    CountingLayer* m_outer;
    std::vector<int> m_counts;
};

class RecordingLayer {
public:
    struct Arg {
        enum Kind { Integer, Real, Pointer } kind = Integer;
        int64_t integer = 0;
        double real = 0;
        const void* pointer = nullptr;

        // Integers and reals compare by value, pointers by being null or not.
        bool operator==(int64_t value) const { return kind != Pointer ? integer == value : false; }
    };
    struct Call {
        const char* name;
        std::vector<Arg> args;
        // "glBufferData(34962, 100, null, 35048)": integers in decimal, reals as %g,
        // pointers as "null" or "ptr".
        std::string text() const;
        int64_t arg(size_t index) const { return index < args.size() ? args[index].integer : 0; }
    };

    // `apiVersion` is what the table says of itself; every entry point is there.
    explicit RecordingLayer(int apiVersion = 2);
    ~RecordingLayer();
    RecordingLayer(const RecordingLayer&) = delete;
    RecordingLayer& operator=(const RecordingLayer&) = delete;

    const std::vector<Call>& calls() const { return m_calls; }
    // The calls of one entry point, in order.
    std::vector<Call> callsOf(const char* name) const;
    // One line per call.
    std::string text() const;
    void clear() { m_calls.clear(); }

private:
    friend struct RecordingAccess;
    Functions m_table;
    const Functions* m_previous;
    const Functions* m_previousCheck;
    RecordingLayer* m_outer;
    std::vector<Call> m_calls;
    uint32_t m_nextName = 1;
};

}  // namespace engine::gl::testing
