#pragma once
// The one way the engine calls OpenGL ES. The platform library links only libEGL
// and libGLESv2, and the ES 1.1 renderer needs fixed-function entry points that
// library does not carry, so every entry point is looked up through
// eglGetProcAddress into a table, once per context. Textures, buffers, targets
// and renderers call through that table with ENGINE_GL, which in debug builds
// asks glGetError after each call and logs the call's text and the error's name.
// Tests put a counting or recording layer in front of the table (gl_layers.h).
//
// Threads: GL may be called only where a context is current. The view's renderer
// marks the thread it makes its context current on; debug builds abort a call made
// through a live table on a thread that is neither marked nor holds an EGL
// context. Objects are deleted through deleteObjects, which queues a deletion asked
// for on another thread (the present thread's collector step) until the marked
// thread runs the queue; whoever caches GL names (the executors' state caches)
// hears of every deletion carried out and forgets those names, since GL hands a
// freed name out again.
//
// The GL headers are included without their prototypes: calling GL directly does
// not compile.

#ifndef GL_GLES_PROTOTYPES
#define GL_GLES_PROTOTYPES 0
#endif
#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "engine/opengl/gl_entry_points.h"

// ES 1.1 enumerants the ES 2.0 header lacks.
#ifndef GL_GENERATE_MIPMAP
#define GL_GENERATE_MIPMAP 0x8191
#endif
#ifndef GL_MODELVIEW
#define GL_MODELVIEW 0x1700
#define GL_PROJECTION 0x1701
#endif
#ifndef GL_MATRIX_MODE
#define GL_MATRIX_MODE 0x0BA0
#endif
#ifndef GL_VERTEX_ARRAY
#define GL_VERTEX_ARRAY 0x8074
#define GL_NORMAL_ARRAY 0x8075
#define GL_COLOR_ARRAY 0x8076
#define GL_TEXTURE_COORD_ARRAY 0x8078
#endif
#ifndef GL_TEXTURE_ENV
#define GL_TEXTURE_ENV 0x2300
#define GL_TEXTURE_ENV_MODE 0x2200
#define GL_MODULATE 0x2100
#endif
#ifndef GL_FRAMEBUFFER_OES
#define GL_FRAMEBUFFER_OES 0x8D40
#endif

namespace engine::gl {

// One pointer per entry point; null where the context does not have it.
struct Functions {
#define ENGINE_GL_MEMBER(ret, name, params, args, where) ret(GL_APIENTRY* name) params = nullptr;
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_MEMBER)
#undef ENGINE_GL_MEMBER

    // The client version the table was filled for (1 or 2); 0 for no context.
    int apiVersion = 0;
    // Whether the entry points reach a driver, which needs a current context (a
    // table filled by loadFunctions); the null table and the recording layer need none.
    bool needsContext = false;
    // The context's GL_EXTENSIONS.
    std::string extensions;
};

// Number of entry points, and their names and availability ("", "es1", "es2" or an
// extension) in the order of the list.
constexpr size_t kEntryPointCount = 0
#define ENGINE_GL_COUNT(ret, name, params, args, where) +1
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_COUNT)
#undef ENGINE_GL_COUNT
    ;
const char* entryPointName(size_t index);
const char* entryPointAvailability(size_t index);
// The entry point's slot in a table, by index.
void (**entryPointSlot(Functions& table, size_t index))();
// The index of an entry point by name; kEntryPointCount when there is none.
size_t entryPointIndex(const char* name);

// Fills `out` for the context current on this thread: each entry point the
// context's version or extensions offer, through eglGetProcAddress. False, with
// `out` emptied, without a current context.
bool loadFunctions(Functions& out);

// A table whose every entry does nothing and answers 0: the calls made while no
// context is installed reach no driver.
const Functions& nullFunctions();

namespace detail {
extern const Functions* g_current;
extern const Functions* g_checkTable;
extern thread_local bool t_contextHere;
void reportError(GLenum error, const char* call, const char* file, int line);
void reportMissing(const char* call, const char* file, int line);
// Aborts, naming the call, unless EGL has a context current on this thread.
void requireContext(const char* call, const char* file, int line);
}  // namespace detail

// Marks (or unmarks) the calling thread as the one whose context the view's
// renderer made current: the thread that carries out deferred deletions.
void markContextThread(bool here);
// Whether GL may be called on this thread now: the installed table needs no
// context, the thread is marked, or EGL has a context current on it.
bool contextHere();

// The kinds of GL object deleteObjects deletes. The OES kinds are the framebuffer
// objects of ES 1.1 contexts (the extension's entry points).
enum class ObjectKind { Texture, Buffer, Framebuffer, Renderbuffer, FramebufferOES, RenderbufferOES, Program, Shader };

// Deletes `count` names of one kind (zeros are skipped) where contextHere(), and
// tells the state observers; elsewhere queues them for runDeferredDeletions.
void deleteObjects(ObjectKind kind, GLsizei count, const GLuint* names);
inline void deleteObject(ObjectKind kind, GLuint name) { deleteObjects(kind, 1, &name); }
// The marked thread, with its context current: carries out the queued deletions,
// oldest first. Answers how many names were deleted.
size_t runDeferredDeletions();
// Names waiting in the queue.
size_t deferredDeletionCount();

// Binds framebuffer `name` (glBindFramebuffer, or the OES entry point on ES 1.1)
// and tells the state observers, for a binding made outside the executors.
void bindFramebuffer(GLuint name);

// Whoever caches GL state by name. Observers are told on the thread that calls GL,
// which is also where they are added and removed.
class StateObserver {
public:
    virtual ~StateObserver() = default;
    // The names were deleted: a later glGen* may answer them again.
    virtual void glObjectsDeleted(ObjectKind kind, GLsizei count, const GLuint* names) = 0;
    // Framebuffer `name` was bound by someone else.
    virtual void glFramebufferBound(GLuint name) = 0;
};
void addStateObserver(StateObserver* observer);
void removeStateObserver(StateObserver* observer);

// The table calls go through now.
inline const Functions& api() { return *detail::g_current; }

// Makes `table` the one calls go through (null: the null table), and the one the
// checking macro asks for errors. The table must outlive its use. Answers the
// previous one.
const Functions* setFunctions(const Functions* table);
// Layers sit in front of the installed table without changing where errors are
// asked: the recording layer passes null, so checks ask no one.
const Functions* setLayer(const Functions* table, const Functions* checkTable);
const Functions* checkTable();

// The ES major version a GL_VERSION text names ("OpenGL ES 3.2 Mesa ...": 3,
// "OpenGL ES-CM 1.1 ...": 1), 0 for null or another API. A GLX context tells its
// version only this way; EGL's answer is the version the context was asked for.
inline int glesVersionOf(const char* text) {
    static constexpr char kPrefix[] = "OpenGL ES";
    if (!text || std::strncmp(text, kPrefix, sizeof(kPrefix) - 1) != 0) return 0;
    for (const char* c = text + sizeof(kPrefix) - 1; *c; ++c)
        if (*c >= '0' && *c <= '9') return *c - '0';
    return 0;
}

// "GL_INVALID_ENUM" and so on; "GL error 0x...." for unknown codes.
std::string errorName(GLenum error);

#ifndef NDEBUG
namespace detail {
extern uint64_t g_callCount;
// Calls made through ENGINE_GL so far (debug builds): the executors check with it
// that records they take for quiet call nothing.
inline uint64_t callCount() { return g_callCount; }
}  // namespace detail

inline void check(const char* call, const char* file, int line) {
    ++detail::g_callCount;
    const Functions* table = detail::g_checkTable;
    if (!table || !table->glGetError) return;
    // A few rounds: a context may hold several error flags.
    for (int i = 0; i < 8; ++i) {
        const GLenum error = table->glGetError();
        if (error == GL_NO_ERROR) return;
        detail::reportError(error, call, file, line);
    }
}
#else
inline void check(const char*, const char*, int) {}
#endif

// An entry point the context lacks (an ES 2.0 call on an ES 1.1 context) is null in
// the table: the call is not made, it answers 0 and a line names it.
template <class R, class... P, class... A>
inline R call(R(GL_APIENTRY* function)(P...), const char* text, const char* file, int line, A... arguments) {
#ifndef NDEBUG
    if (!detail::t_contextHere && detail::g_current->needsContext) detail::requireContext(text, file, line);
#endif
    if (!function) [[unlikely]] {
        detail::reportMissing(text, file, line);
        return R();
    }
    if constexpr (std::is_void_v<R>) {
        function(static_cast<P>(arguments)...);
        check(text, file, line);
    } else {
        R result = function(static_cast<P>(arguments)...);
        check(text, file, line);
        return result;
    }
}

}  // namespace engine::gl

// ENGINE_GL(glBindTexture, GL_TEXTURE_2D, name): the call through the installed
// table, checked in debug builds.
#define ENGINE_GL(function, ...)                                                               \
    ::engine::gl::call(::engine::gl::api().function, #function "(" #__VA_ARGS__ ")", __FILE__, \
                       __LINE__ __VA_OPT__(, ) __VA_ARGS__)
