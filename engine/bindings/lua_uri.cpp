// The script class "URI": owned copies of engine::URI that scripts build, read,
// change and print. C++ work that can throw runs in a try block that is left
// before any Lua error is raised.
#include <exception>
#include <string>
#include <typeinfo>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/uri.h"
#include "engine/lua/binding.h"

namespace engine {
namespace {

qvlb::ClassRecord& uriRecord = qvlb::classRecord<URI>;

int raiseFailure(lua_State* L) { return qvlb::raiseFailure(L, "not enough memory"); }

std::string toString(lua_State* L, int index) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return std::string(text, length);
}

// URI(), URI(text), URI(scheme, path); argument 1 is the class table. Numbers
// are refused where a string is expected.
int uriNew(lua_State* L) {
    const int count = lua_gettop(L);
    const bool text = count == 2 && lua_type(L, 2) == LUA_TSTRING;
    const bool parts = count == 3 && lua_type(L, 2) == LUA_TSTRING && lua_type(L, 3) == LUA_TSTRING;
    if (count != 1 && !text && !parts) return qvlb::noMatchingOverload(L);
    URI* made = nullptr;
    try {
        if (parts)
            made = new URI(toString(L, 2), toString(L, 3));
        else if (text)
            made = new URI(toString(L, 2));
        else
            made = new URI();
    } catch (const std::exception&) {
    }
    if (!made) return raiseFailure(L);
    qvlb::pushObject(L, made, &uriRecord, true, false);
    return 1;
}

const URI* checkUri(lua_State* L) {
    if (!qvlb::isObjectOf(L, 1, &uriRecord)) qvlb::argError(L, 1, qvlb::typeName(typeid(const URI*)));
    return static_cast<const URI*>(qvlb::toObject(L, 1));
}

URI* checkMutableUri(lua_State* L) {
    if (!qvlb::isMutableObjectOf(L, 1, &uriRecord)) qvlb::argError(L, 1, qvlb::typeName(typeid(URI*)));
    return static_cast<URI*>(qvlb::toObject(L, 1));
}

int pushPart(lua_State* L, const std::string& part) {
    lua_pushlstring(L, part.data(), part.size());
    return 1;
}

int uriGetURI(lua_State* L) {
    const URI* uri = checkUri(L);
    // Concatenated by Lua: no C++ temporary is alive if the push fails.
    lua_pushlstring(L, uri->scheme.data(), uri->scheme.size());
    lua_pushliteral(L, "://");
    lua_pushlstring(L, uri->path.data(), uri->path.size());
    lua_concat(L, 3);
    return 1;
}

int uriGetScheme(lua_State* L) { return pushPart(L, checkUri(L)->scheme); }
int uriGetPath(lua_State* L) { return pushPart(L, checkUri(L)->path); }

// Replaces one part with the text unchanged; nothing is validated.
int setPart(lua_State* L, std::string URI::*part) {
    URI* uri = checkMutableUri(L);
    if (lua_type(L, 2) != LUA_TSTRING) return qvlb::argError(L, 2, qvlb::typeName(typeid(std::string)));
    size_t length = 0;
    const char* text = lua_tolstring(L, 2, &length);
    bool failed = false;
    try {
        (uri->*part).assign(text, length);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) return raiseFailure(L);
    return 0;
}

int uriSetScheme(lua_State* L) { return setPart(L, &URI::scheme); }
int uriSetPath(lua_State* L) { return setPart(L, &URI::path); }

// One result buffer for the thread that runs scripts: the text outlives the push
// without a local that a failing push would skip.
std::string& resultBuffer() {
    static std::string s_buffer;
    return s_buffer;
}

int uriGetExtension(lua_State* L) {
    const URI* uri = checkUri(L);
    bool failed = false;
    try {
        resultBuffer() = uri->getExtension();
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) return raiseFailure(L);
    return pushPart(L, resultBuffer());
}

int uriIsValid(lua_State* L) {
    lua_pushboolean(L, checkUri(L)->isValid());
    return 1;
}

}  // namespace

void registerURILuaBindings(lua_State* L) {
    qvlb::typeMap()[&typeid(URI)] = &uriRecord;
    qvlb::ClassBinder binder = qvlb::bindClass(qvlb::globals(L), "URI", &uriRecord, nullptr);
    if (!binder.record()) return;
    binder.constructor(&uriRecord, uriNew)
        .method("getURI", uriGetURI, &uriRecord)
        .property(&uriRecord, "scheme", uriGetScheme, uriSetScheme, qvlb::kPropertyRead | qvlb::kPropertyWrite)
        .property(&uriRecord, "path", uriGetPath, uriSetPath, qvlb::kPropertyRead | qvlb::kPropertyWrite)
        .method("getExtension", uriGetExtension, &uriRecord)
        .method("isValid", uriIsValid, &uriRecord);
}

namespace {
const bool s_hook = (setLuaAreaRegistration(LuaArea::URI, &registerURILuaBindings), true);
}  // namespace

}  // namespace engine
