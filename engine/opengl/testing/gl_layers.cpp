/*
 * Builds the two test layers out of ENGINE_GL_ENTRY_POINTS, the list that is expanded here several
 * times: once for an index per entry point, then for one static function per entry point and
 * layer, then to fill a layer's table with those functions. A constructor saves the table in
 * force, sets a file-level pointer to itself and installs its own table through setLayer(); from
 * then on an ENGINE_GL call lands in a static function, which finds its layer through that
 * pointer. Counting functions add to m_counts and forward to the saved table, while recording
 * functions append to m_calls and make up an answer. The destructors put back the pointer and the
 * table they found, so layers have to end in the reverse order of their making.
 */
#include "engine/opengl/testing/gl_layers.h"

#include <cstdio>
#include <type_traits>

namespace engine::gl::testing {

namespace {

// One number per entry point in list order. The static functions use it as the index into m_counts
// and for entryPointName(), and count() reads the same slot through entryPointIndex(), so all of
// them must follow the same list.
enum EntryIndex : size_t {
#define ENGINE_GL_ENUM(ret, name, params, args, where) k_##name,
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_ENUM)
#undef ENGINE_GL_ENUM
};

// A GL entry point has no parameter for user data, so the static functions can only reach their
// layer through these two pointers.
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
        // Integer and real are both filled for either kind of number, so Call::arg() and the
        // comparison with an integer work on floats too, by the truncated value: 2.5 is kept as
        // real 2.5 and integer 2.
        arg.integer = static_cast<int64_t>(value);
    } else {
        arg.integer = static_cast<int64_t>(value);
        arg.real = static_cast<double>(value);
    }
    return arg;
}

template <class... T>
std::vector<RecordingLayer::Arg> makeArgs(T... values) {
    // A braced list is evaluated from left to right, which keeps the arguments in call order; a
    // call without arguments gives an empty vector.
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
#define ENGINE_GL_RECORDING(ret, name, params, args, where) \
    static ret GL_APIENTRY name params {                    \
        add(k_##name, makeArgs args);                       \
        return Answer<ret>::value();                        \
    }
    // Value-initialises the return type of the entry point: 0 for numbers, null for pointers,
    // nothing for void.
    template <class R>
    struct Answer {
        static R value() { return R{}; }
    };
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_RECORDING)
#undef ENGINE_GL_RECORDING

    // The calls that hand out names or answer through pointers: recorded as
    // above, then answered.
    template <void(GL_APIENTRY* Record)(GLsizei, GLuint*)>
    static void GL_APIENTRY generate(GLsizei n, GLuint* names) {
        Record(n, names);
        // One counter serves every kind of object: two textures and then a program get 1, 2 and 3.
        // With a null array the call is recorded but uses up no name.
        for (GLsizei i = 0; names && i < n; ++i) names[i] = s_recording->m_nextName++;
    }
    template <class First, class Second, class T, void(GL_APIENTRY* Record)(First, Second, T*)>
    static void GL_APIENTRY zeroed(First first, Second second, T* out) {
        Record(first, second, out);
        // Writes a single value, whatever was asked for.
        if (out) *out = 0;
    }
    template <class First, class T, void(GL_APIENTRY* Record)(First, T*)>
    static void GL_APIENTRY zeroed(First first, T* out) {
        Record(first, out);
        if (out) *out = 0;
    }
    template <GLenum(GL_APIENTRY* Record)(GLenum)>
    static GLenum GL_APIENTRY complete(GLenum target) {
        Record(target);
        // The plain recorder would answer 0 here, which callers take for an incomplete
        // framebuffer.
        return GL_FRAMEBUFFER_COMPLETE;
    }
    static GLuint GL_APIENTRY createProgram() {
        // Inside this struct the name means the static recorder generated above, not GL, so this
        // line only records the call.
        glCreateProgram();
        return s_recording->m_nextName++;
    }
    static GLuint GL_APIENTRY createShader(GLenum type) {
        glCreateShader(type);
        return s_recording->m_nextName++;
    }
};

// ---- CountingLayer ----

CountingLayer::CountingLayer()
    : m_next(api()),
      m_previous(&api()),
      m_previousCheck(checkTable()),
      m_outer(s_counting),
      m_counts(kEntryPointCount, 0) {
// An entry point missing from the table below stays null here, so code that tests for its presence
// decides as it would without the layer.
#define ENGINE_GL_WRAP(ret, name, params, args, where) m_table.name = m_next.name ? &CountingAccess::name : nullptr;
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_WRAP)
#undef ENGINE_GL_WRAP
    m_table.apiVersion = m_next.apiVersion;
    m_table.needsContext = m_next.needsContext;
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
    // A name without a valid index reads as 0, the same as an entry point that was not called, so
    // a misspelt name can pass a check for zero calls.
    return index < kEntryPointCount ? m_counts[index] : 0;
}

int CountingLayer::total() const {
    int sum = 0;
    for (int c : m_counts) sum += c;
    return sum;
}

void CountingLayer::reset() { m_counts.assign(kEntryPointCount, 0); }

// ---- RecordingLayer ----

RecordingLayer::RecordingLayer(int apiVersion)
    : m_previous(&api()), m_previousCheck(checkTable()), m_outer(s_recording) {
#define ENGINE_GL_WRAP(ret, name, params, args, where) m_table.name = &RecordingAccess::name;
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_WRAP)
#undef ENGINE_GL_WRAP
    using A = RecordingAccess;
    // These replace entries set by the expansion above and so must come after it. Each replacement
    // takes the plain recorder as its template argument and calls it first.
    m_table.glGenTextures = &A::generate<&A::glGenTextures>;
    m_table.glGenBuffers = &A::generate<&A::glGenBuffers>;
    m_table.glGenFramebuffers = &A::generate<&A::glGenFramebuffers>;
    m_table.glGenRenderbuffers = &A::generate<&A::glGenRenderbuffers>;
    m_table.glGenFramebuffersOES = &A::generate<&A::glGenFramebuffersOES>;
    m_table.glGenRenderbuffersOES = &A::generate<&A::glGenRenderbuffersOES>;
    m_table.glCreateProgram = &A::createProgram;
    m_table.glCreateShader = &A::createShader;
    m_table.glCheckFramebufferStatus = &A::complete<&A::glCheckFramebufferStatus>;
    m_table.glCheckFramebufferStatusOES = &A::complete<&A::glCheckFramebufferStatusOES>;
    m_table.glGetIntegerv = &A::zeroed<GLenum, GLint, &A::glGetIntegerv>;
    m_table.glGetFloatv = &A::zeroed<GLenum, GLfloat, &A::glGetFloatv>;
    m_table.glGetBufferParameteriv = &A::zeroed<GLenum, GLenum, GLint, &A::glGetBufferParameteriv>;
    m_table.glGetTexParameteriv = &A::zeroed<GLenum, GLenum, GLint, &A::glGetTexParameteriv>;
    m_table.glGetProgramiv = &A::zeroed<GLuint, GLenum, GLint, &A::glGetProgramiv>;
    m_table.glGetShaderiv = &A::zeroed<GLuint, GLenum, GLint, &A::glGetShaderiv>;
    m_table.apiVersion = apiVersion;
    s_recording = this;
    // Without a check table, checks have no real context to ask.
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
            // Six significant digits with sign and exponent, such as -1.17549e-38, fit well within
            // 32 bytes.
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
