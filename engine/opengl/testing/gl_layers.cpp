#include "engine/opengl/testing/gl_layers.h"

#include <cstdio>
#include <type_traits>

namespace engine::gl::testing {

namespace {

enum EntryIndex : size_t {
#define ENGINE_GL_ENUM(ret, name, params, args, where) k_##name,
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_ENUM)
#undef ENGINE_GL_ENUM
};

CountingLayer* s_counting = nullptr;
RecordingLayer* s_recording = nullptr;

template <class T>
RecordingLayer::Arg toArg(T value) {
    RecordingLayer::Arg arg;
    if constexpr (std::is_pointer_v<T>) {
        arg.kind = RecordingLayer::Arg::Pointer;
        arg.pointer = reinterpret_cast<const void*>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        arg.kind = RecordingLayer::Arg::Real;
        arg.real = value;
        arg.integer = static_cast<int64_t>(value);
    } else {
        arg.integer = static_cast<int64_t>(value);
        arg.real = static_cast<double>(value);
    }
    return arg;
}

template <class... T>
std::vector<RecordingLayer::Arg> makeArgs(T... values) {
    return {toArg(values)...};
}

}  // namespace

struct CountingAccess {
#define ENGINE_GL_COUNTING(ret, name, params, args, where) \
    static ret GL_APIENTRY name params {                   \
        ++s_counting->m_counts[k_##name];                  \
        return s_counting->m_next.name args;               \
    }
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_COUNTING)
#undef ENGINE_GL_COUNTING
};

struct RecordingAccess {
    static void add(size_t index, std::vector<RecordingLayer::Arg> args) {
        s_recording->m_calls.push_back({entryPointName(index), std::move(args)});
    }
    static void genNames(GLsizei n, GLuint* names) {
        for (GLsizei i = 0; names && i < n; ++i) names[i] = s_recording->m_nextName++;
    }
#define ENGINE_GL_RECORDING(ret, name, params, args, where) \
    static ret GL_APIENTRY name params {                    \
        add(k_##name, makeArgs args);                       \
        return Answer<ret>::value();                        \
    }
    template <class R>
    struct Answer {
        static R value() { return R{}; }
    };
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_RECORDING)
#undef ENGINE_GL_RECORDING

    // The calls that hand out names or answer through pointers.
    static void GL_APIENTRY genTextures(GLsizei n, GLuint* names) {
        glGenTextures(n, names);
        genNames(n, names);
    }
    static void GL_APIENTRY genBuffers(GLsizei n, GLuint* names) {
        glGenBuffers(n, names);
        genNames(n, names);
    }
    static void GL_APIENTRY genFramebuffers(GLsizei n, GLuint* names) {
        glGenFramebuffers(n, names);
        genNames(n, names);
    }
    static void GL_APIENTRY genRenderbuffers(GLsizei n, GLuint* names) {
        glGenRenderbuffers(n, names);
        genNames(n, names);
    }
    static void GL_APIENTRY genFramebuffersOES(GLsizei n, GLuint* names) {
        glGenFramebuffersOES(n, names);
        genNames(n, names);
    }
    static void GL_APIENTRY genRenderbuffersOES(GLsizei n, GLuint* names) {
        glGenRenderbuffersOES(n, names);
        genNames(n, names);
    }
    static GLuint GL_APIENTRY createProgram() {
        glCreateProgram();
        return s_recording->m_nextName++;
    }
    static GLuint GL_APIENTRY createShader(GLenum type) {
        glCreateShader(type);
        return s_recording->m_nextName++;
    }
    static GLenum GL_APIENTRY checkFramebufferStatus(GLenum target) {
        glCheckFramebufferStatus(target);
        return GL_FRAMEBUFFER_COMPLETE;
    }
    static GLenum GL_APIENTRY checkFramebufferStatusOES(GLenum target) {
        glCheckFramebufferStatusOES(target);
        return GL_FRAMEBUFFER_COMPLETE;
    }
    static void GL_APIENTRY getIntegerv(GLenum pname, GLint* data) {
        glGetIntegerv(pname, data);
        if (data) *data = 0;
    }
    static void GL_APIENTRY getFloatv(GLenum pname, GLfloat* data) {
        glGetFloatv(pname, data);
        if (data) *data = 0;
    }
    static void GL_APIENTRY getBufferParameteriv(GLenum target, GLenum pname, GLint* data) {
        glGetBufferParameteriv(target, pname, data);
        if (data) *data = 0;
    }
    static void GL_APIENTRY getTexParameteriv(GLenum target, GLenum pname, GLint* data) {
        glGetTexParameteriv(target, pname, data);
        if (data) *data = 0;
    }
    static void GL_APIENTRY getProgramiv(GLuint program, GLenum pname, GLint* data) {
        glGetProgramiv(program, pname, data);
        if (data) *data = 0;
    }
    static void GL_APIENTRY getShaderiv(GLuint shader, GLenum pname, GLint* data) {
        glGetShaderiv(shader, pname, data);
        if (data) *data = 0;
    }
};

// ---- CountingLayer ----

CountingLayer::CountingLayer()
    : m_next(api()), m_previous(&api()), m_previousCheck(checkTable()), m_outer(s_counting),
      m_counts(kEntryPointCount, 0) {
#define ENGINE_GL_WRAP(ret, name, params, args, where) \
    m_table.name = m_next.name ? &CountingAccess::name : nullptr;
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_WRAP)
#undef ENGINE_GL_WRAP
    m_table.apiVersion = m_next.apiVersion;
    m_table.extensions = m_next.extensions;
    s_counting = this;
    setLayer(&m_table, m_previousCheck);
}

CountingLayer::~CountingLayer() {
    s_counting = m_outer;
    setLayer(m_previous, m_previousCheck);
}

int CountingLayer::count(const char* name) const {
    const size_t index = entryPointIndex(name);
    return index < kEntryPointCount ? m_counts[index] : 0;
}

int CountingLayer::total() const {
    int sum = 0;
    for (int c : m_counts) sum += c;
    return sum;
}

void CountingLayer::reset() {
    m_counts.assign(kEntryPointCount, 0);
}

// ---- RecordingLayer ----

RecordingLayer::RecordingLayer(int apiVersion)
    : m_previous(&api()), m_previousCheck(checkTable()), m_outer(s_recording) {
#define ENGINE_GL_WRAP(ret, name, params, args, where) m_table.name = &RecordingAccess::name;
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_WRAP)
#undef ENGINE_GL_WRAP
    m_table.glGenTextures = &RecordingAccess::genTextures;
    m_table.glGenBuffers = &RecordingAccess::genBuffers;
    m_table.glGenFramebuffers = &RecordingAccess::genFramebuffers;
    m_table.glGenRenderbuffers = &RecordingAccess::genRenderbuffers;
    m_table.glGenFramebuffersOES = &RecordingAccess::genFramebuffersOES;
    m_table.glGenRenderbuffersOES = &RecordingAccess::genRenderbuffersOES;
    m_table.glCreateProgram = &RecordingAccess::createProgram;
    m_table.glCreateShader = &RecordingAccess::createShader;
    m_table.glCheckFramebufferStatus = &RecordingAccess::checkFramebufferStatus;
    m_table.glCheckFramebufferStatusOES = &RecordingAccess::checkFramebufferStatusOES;
    m_table.glGetIntegerv = &RecordingAccess::getIntegerv;
    m_table.glGetFloatv = &RecordingAccess::getFloatv;
    m_table.glGetBufferParameteriv = &RecordingAccess::getBufferParameteriv;
    m_table.glGetTexParameteriv = &RecordingAccess::getTexParameteriv;
    m_table.glGetProgramiv = &RecordingAccess::getProgramiv;
    m_table.glGetShaderiv = &RecordingAccess::getShaderiv;
    m_table.apiVersion = apiVersion;
    s_recording = this;
    setLayer(&m_table, nullptr);
}

RecordingLayer::~RecordingLayer() {
    s_recording = m_outer;
    setLayer(m_previous, m_previousCheck);
}

std::vector<RecordingLayer::Call> RecordingLayer::callsOf(const char* name) const {
    std::vector<Call> out;
    for (const Call& call : m_calls)
        if (std::string(call.name) == name) out.push_back(call);
    return out;
}

std::string RecordingLayer::Call::text() const {
    std::string out = name;
    out += '(';
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        const Arg& a = args[i];
        if (a.kind == Arg::Pointer) {
            out += a.pointer ? "ptr" : "null";
        } else if (a.kind == Arg::Real) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", a.real);
            out += text;
        } else {
            out += std::to_string(a.integer);
        }
    }
    out += ')';
    return out;
}

std::string RecordingLayer::text() const {
    std::string out;
    for (const Call& call : m_calls) out += call.text() + "\n";
    return out;
}

}  // namespace engine::gl::testing
