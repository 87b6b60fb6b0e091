#include "engine/opengl/gl_api.h"

#include <EGL/egl.h>

#include <cstdio>
#include <cstring>

#include "engine/foundation/log.h"

namespace engine::gl {
namespace {

struct EntryPoint {
    const char* name;
    const char* where;
};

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
    if (std::strcmp(where, "es2") == 0) return apiVersion >= 2;
    return listed(extensions, where);
}

}  // namespace

namespace detail {
const Functions* g_current = &nullFunctions();
const Functions* g_checkTable = nullptr;
#ifndef NDEBUG
uint64_t g_callCount = 0;
#endif

void reportError(GLenum error, const char* call, const char* file, int line) {
    const char* base = std::strrchr(file, '/');
    dbg::print("OpenGL - ERROR - %s after %s (%s:%d)", errorName(error).c_str(), call, base ? base + 1 : file,
               line);
}

void reportMissing(const char* call, const char* file, int line) {
    const char* base = std::strrchr(file, '/');
    dbg::print("OpenGL - ERROR - %s is not available on this context (ES %d) and was not called (%s:%d)", call,
               g_current->apiVersion, base ? base + 1 : file, line);
}
}  // namespace detail

const char* entryPointName(size_t index) {
    return index < kEntryPointCount ? kEntryPoints[index].name : "";
}

const char* entryPointAvailability(size_t index) {
    return index < kEntryPointCount ? kEntryPoints[index].where : "";
}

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
    out = Functions();
    // The dispatch of glGetString and the rest serves GLX contexts as well.
    auto getString = reinterpret_cast<const GLubyte*(GL_APIENTRY*)(GLenum)>(eglGetProcAddress("glGetString"));
    if (!getString) return false;
    EGLint version = 0;
    EGLContext context = eglGetCurrentContext();
    if (context != EGL_NO_CONTEXT)
        eglQueryContext(eglGetCurrentDisplay(), context, EGL_CONTEXT_CLIENT_VERSION, &version);
    else
        version = glesVersionOf(reinterpret_cast<const char*>(getString(GL_VERSION)));
    if (version == 0) return false;
    const GLubyte* extensions = getString(GL_EXTENSIONS);
    out.apiVersion = version;
    out.extensions = extensions ? reinterpret_cast<const char*>(extensions) : "";
    for (size_t i = 0; i < kEntryPointCount; ++i) {
        if (!available(kEntryPoints[i].where, version, out.extensions)) continue;
        *entryPointSlot(out, i) = reinterpret_cast<void (*)()>(eglGetProcAddress(kEntryPoints[i].name));
    }
    return true;
}

const Functions& nullFunctions() {
    static const Functions s_table = makeNullFunctions();
    return s_table;
}

const Functions* setFunctions(const Functions* table) {
    return setLayer(table, table);
}

const Functions* setLayer(const Functions* table, const Functions* checkTable) {
    const Functions* previous = detail::g_current;
    detail::g_current = table ? table : &nullFunctions();
    detail::g_checkTable = checkTable;
    return previous;
}

const Functions* checkTable() {
    return detail::g_checkTable;
}

std::string errorName(GLenum error) {
    switch (error) {
        case GL_NO_ERROR:
            return "GL_NO_ERROR";
        case GL_INVALID_ENUM:
            return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE:
            return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION:
            return "GL_INVALID_OPERATION";
        case GL_OUT_OF_MEMORY:
            return "GL_OUT_OF_MEMORY";
        case GL_INVALID_FRAMEBUFFER_OPERATION:
            return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case 0x0503:
            return "GL_STACK_OVERFLOW";
        case 0x0504:
            return "GL_STACK_UNDERFLOW";
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "GL error 0x%04X", error);
            return text;
        }
    }
}

}  // namespace engine::gl
