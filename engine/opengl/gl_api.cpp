/*
 * Holds the current OpenGL function table and fills it from EGL. A table from loadFunctions is
 * installed with setFunctions or setLayer; from then on api() and ENGINE_GL read it through
 * detail::g_current, while debug error checks ask g_checkTable. Until then, calls land in a null
 * table that does nothing. Deletions run at once where contextHere() holds; otherwise they wait in
 * a mutex-guarded queue for runDeferredDeletions. State observers are told after the GL calls of a
 * deletion or framebuffer bind.
 */
#include "engine/opengl/gl_api.h"

#include <EGL/egl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/foundation/log.h"

namespace engine::gl {
namespace {

struct EntryPoint {
    const char* name;
    const char* where;
};

// Expanded from the same list as the members of Functions, so an index here and in entryPointSlot
// means the same entry point.
const EntryPoint kEntryPoints[] = {
#define ENGINE_GL_INFO(ret, name, params, args, where) {#name, where},
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_INFO)
#undef ENGINE_GL_INFO
};
static_assert(sizeof(kEntryPoints) / sizeof(kEntryPoints[0]) == kEntryPointCount);

// Every entry point of the null table: does nothing, answers 0.
template <class F>
struct Nothing;
template <class R, class... P>
struct Nothing<R(GL_APIENTRY*)(P...)> {
    static R GL_APIENTRY call(P...) {
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

// decltype of each member selects the Nothing specialization with that exact signature, so no
// casts are needed. apiVersion stays 0 and needsContext false, which lets calls through this table
// skip the context check.
Functions makeNullFunctions() {
    Functions table;
#define ENGINE_GL_NULL(ret, name, params, args, where) table.name = &Nothing<decltype(table.name)>::call;
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_NULL)
#undef ENGINE_GL_NULL
    return table;
}

// True when `name` is a whole blank-separated word of `list`.
bool listed(const std::string& list, const char* name) {
    const size_t length = std::strlen(name);
    // A hit inside a longer word doesn't end the search. Looking for "ab" in "abc ab": the hit at
    // 0 fails because 'c' follows, the hit at 4 has a blank before it and ends at 6, the list's
    // size, so the answer is true.
    for (size_t at = list.find(name); at != std::string::npos; at = list.find(name, at + 1)) {
        const bool starts = at == 0 || list[at - 1] == ' ';
        const bool ends = at + length == list.size() || list[at + length] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

bool available(const char* where, int apiVersion, const std::string& extensions) {
    if (!*where) return true;
    if (std::strcmp(where, "es1") == 0) return apiVersion == 1;
    // An ES 3 context also gets the "es2" entries, whereas "es1" needs version 1 exactly, since
    // later versions dropped the fixed-function calls.
    if (std::strcmp(where, "es2") == 0) return apiVersion >= 2;
    return listed(extensions, where);
}

}  // namespace

namespace detail {
// Never null: setLayer falls back to the null table too, so api() can dereference it unchecked.
const Functions* g_current = &nullFunctions();
const Functions* g_checkTable = nullptr;
#ifndef NDEBUG
uint64_t g_callCount = 0;
#endif
thread_local bool t_contextHere = false;

// Reached from call() when the table needs a context and the thread is unmarked; a context EGL
// knows of is still accepted. The message also goes to stderr before the abort.
void requireContext(const char* call, const char* file, int line) {
    if (eglGetCurrentContext() != EGL_NO_CONTEXT) return;
    const char* base = std::strrchr(file, '/');
    dbg::print("OpenGL - ERROR - %s called on a thread without a current context (%s:%d)", call, base ? base + 1 : file,
               line);
    std::fprintf(stderr, "OpenGL - ERROR - %s called on a thread without a current context (%s:%d)\n", call,
                 base ? base + 1 : file, line);
    std::abort();
}

void reportError(GLenum error, const char* call, const char* file, int line) {
    const char* base = std::strrchr(file, '/');
    dbg::print("OpenGL - ERROR - %s after %s (%s:%d)", errorName(error).c_str(), call, base ? base + 1 : file, line);
}

void reportMissing(const char* call, const char* file, int line) {
    const char* base = std::strrchr(file, '/');
    dbg::print("OpenGL - ERROR - %s is not available on this context (ES %d) and was not called (%s:%d)", call,
               g_current->apiVersion, base ? base + 1 : file, line);
}
}  // namespace detail

const char* entryPointName(size_t index) { return index < kEntryPointCount ? kEntryPoints[index].name : ""; }

const char* entryPointAvailability(size_t index) { return index < kEntryPointCount ? kEntryPoints[index].where : ""; }

// The list unrolls into a chain of comparisons: index 2 passes glActiveTexture and glBindBuffer
// and returns the address of table.glBindTexture. An index past the end gives null. The slot is
// typed void (*)() only for storing; calls go through the member's real type.
void (**entryPointSlot(Functions& table, size_t index))() {
    size_t i = 0;
#define ENGINE_GL_SLOT(ret, name, params, args, where) \
    if (i++ == index) return reinterpret_cast<void (**)()>(&table.name);
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_SLOT)
#undef ENGINE_GL_SLOT
    return nullptr;
}

size_t entryPointIndex(const char* name) {
    for (size_t i = 0; i < kEntryPointCount; ++i)
        if (std::strcmp(kEntryPoints[i].name, name) == 0) return i;
    return kEntryPointCount;
}

bool loadFunctions(Functions& out) {
    // Clears slots left from an earlier load, so entries skipped below are null.
    out = Functions();
    // The dispatch of glGetString and the rest serves GLX contexts as well.
    auto getString = reinterpret_cast<const GLubyte*(GL_APIENTRY*)(GLenum)>(eglGetProcAddress("glGetString"));
    if (!getString) return false;
    EGLint version = 0;
    // With no EGL context the version is parsed from the GL_VERSION text instead; a result of 0
    // from either route means there is nothing to load for.
    EGLContext context = eglGetCurrentContext();
    if (context != EGL_NO_CONTEXT)
        eglQueryContext(eglGetCurrentDisplay(), context, EGL_CONTEXT_CLIENT_VERSION, &version);
    else
        version = glesVersionOf(reinterpret_cast<const char*>(getString(GL_VERSION)));
    if (version == 0) return false;
    const GLubyte* extensions = getString(GL_EXTENSIONS);
    out.apiVersion = version;
    out.needsContext = true;
    out.extensions = extensions ? reinterpret_cast<const char*>(extensions) : "";
    for (size_t i = 0; i < kEntryPointCount; ++i) {
        // eglGetProcAddress may return a non-null pointer for a function the context doesn't
        // support, so availability is decided here first. A skipped slot stays null, and call()
        // reports it instead of jumping through it.
        if (!available(kEntryPoints[i].where, version, out.extensions)) continue;
        *entryPointSlot(out, i) = reinterpret_cast<void (*)()>(eglGetProcAddress(kEntryPoints[i].name));
    }
    return true;
}

// Built on first use, because the initializer of g_current calls this during static
// initialization.
const Functions& nullFunctions() {
    static const Functions s_table = makeNullFunctions();
    return s_table;
}

const Functions* setFunctions(const Functions* table) { return setLayer(table, table); }

// Only the previous call table is returned; a caller that wants to restore the check table as well
// must read checkTable() beforehand.
const Functions* setLayer(const Functions* table, const Functions* checkTable) {
    const Functions* previous = detail::g_current;
    detail::g_current = table ? table : &nullFunctions();
    detail::g_checkTable = checkTable;
    return previous;
}

const Functions* checkTable() { return detail::g_checkTable; }

// ---- Threads, deletions and the state observers ----

namespace {

struct Deletions {
    std::mutex mutex;
    std::vector<std::pair<ObjectKind, GLuint>> queued;
};

Deletions& deletions() {
    // Never destroyed: a resource released during exit may still queue a name.
    static Deletions* s_deletions = new Deletions;
    return *s_deletions;
}

std::vector<StateObserver*>& observers() {
    static std::vector<StateObserver*> s_observers;
    return s_observers;
}

void deleteNow(ObjectKind kind, GLsizei count, const GLuint* names) {
    const Functions& f = api();
    switch (kind) {
        case ObjectKind::Texture: ENGINE_GL(glDeleteTextures, count, names); break;
        case ObjectKind::Buffer: ENGINE_GL(glDeleteBuffers, count, names); break;
        case ObjectKind::Framebuffer: ENGINE_GL(glDeleteFramebuffers, count, names); break;
        case ObjectKind::Renderbuffer: ENGINE_GL(glDeleteRenderbuffers, count, names); break;
        case ObjectKind::FramebufferOES: ENGINE_GL(glDeleteFramebuffersOES, count, names); break;
        case ObjectKind::RenderbufferOES: ENGINE_GL(glDeleteRenderbuffersOES, count, names); break;
        case ObjectKind::Program:
            // GL deletes programs and shaders one name per call, unlike the array forms above.
            for (GLsizei i = 0; i < count; ++i)
                call(f.glDeleteProgram, "glDeleteProgram", __FILE__, __LINE__, names[i]);
            break;
        case ObjectKind::Shader:
            for (GLsizei i = 0; i < count; ++i) call(f.glDeleteShader, "glDeleteShader", __FILE__, __LINE__, names[i]);
            break;
    }
    // A copy: an observer may go while it is told.
    const std::vector<StateObserver*> told = observers();
    for (StateObserver* observer : told) observer->glObjectsDeleted(kind, count, names);
}

}  // namespace

void markContextThread(bool here) { detail::t_contextHere = here; }

// The cheap tests come first, so EGL is asked only for an unmarked thread under a live table.
bool contextHere() { return !api().needsContext || detail::t_contextHere || eglGetCurrentContext() != EGL_NO_CONTEXT; }

void deleteObjects(ObjectKind kind, GLsizei count, const GLuint* names) {
    if (count <= 0 || !names) return;
    std::vector<GLuint> live;
    live.reserve(static_cast<size_t>(count));
    // Names {0, 5, 0, 7} become {5, 7} with count 2; if only zeros were given, neither GL nor the
    // observers hear of it.
    for (GLsizei i = 0; i < count; ++i)
        if (names[i] != 0) live.push_back(names[i]);
    if (live.empty()) return;
    if (contextHere()) {
        deleteNow(kind, static_cast<GLsizei>(live.size()), live.data());
        return;
    }
    Deletions& d = deletions();
    std::lock_guard lock(d.mutex);
    for (GLuint name : live) d.queued.emplace_back(kind, name);
}

size_t runDeferredDeletions() {
    std::vector<std::pair<ObjectKind, GLuint>> queued;
    {
        Deletions& d = deletions();
        std::lock_guard lock(d.mutex);
        // Taking the whole queue under the lock and deleting after its release keeps other threads
        // from waiting on GL, and lets an observer call deleteObjects without deadlocking.
        queued.swap(d.queued);
    }
    for (const auto& [kind, name] : queued) deleteNow(kind, 1, &name);
    return queued.size();
}

size_t deferredDeletionCount() {
    Deletions& d = deletions();
    std::lock_guard lock(d.mutex);
    return d.queued.size();
}

// On ES 1.1 without the OES extension, binding 0 skips the GL call but still tells the observers;
// a non-zero name goes to ENGINE_GL, which logs the missing entry point.
void bindFramebuffer(GLuint name) {
    if (api().apiVersion == 1) {
        // Without framebuffer objects 0 is the only framebuffer there is.
        if (api().glBindFramebufferOES || name != 0) ENGINE_GL(glBindFramebufferOES, GL_FRAMEBUFFER_OES, name);
    } else
        ENGINE_GL(glBindFramebuffer, GL_FRAMEBUFFER, name);
    const std::vector<StateObserver*> told = observers();
    for (StateObserver* observer : told) observer->glFramebufferBound(name);
}

// Null and already registered observers are ignored, so each is told once per event and one
// removal suffices.
void addStateObserver(StateObserver* observer) {
    if (observer && std::find(observers().begin(), observers().end(), observer) == observers().end())
        observers().push_back(observer);
}

void removeStateObserver(StateObserver* observer) { std::erase(observers(), observer); }

std::string errorName(GLenum error) {
    switch (error) {
        case GL_NO_ERROR: return "GL_NO_ERROR";
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
        // The stack errors come from the ES 1.1 matrix stacks; the ES 2.0 header has no names for
        // them, hence the literals.
        case 0x0503: return "GL_STACK_OVERFLOW";
        case 0x0504: return "GL_STACK_UNDERFLOW";
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "GL error 0x%04X", error);
            return text;
        }
    }
}

}  // namespace engine::gl
