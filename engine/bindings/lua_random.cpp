// The script class "random": generators that scripts make and own.
#include <stdexcept>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/random.h"

namespace engine {
namespace {

qvlb::New<random> makeUnseeded() { return {new random(0)}; }
qvlb::New<random> makeSeeded(uint32_t seed) { return {new random(seed)}; }

// The native call answers a for an empty range; a script asking for one is told.
int32_t integer(random* generator, int32_t a, int32_t b) {
    if (random::divisor(a, b) == 0) throw std::domain_error("empty range (b is a - 1)");
    return generator->integer(a, b);
}

}  // namespace

void registerRandomLuaBindings(lua_State* L) {
    qvlb::bindPlainClass<random>(qvlb::globals(L), "random")
        .constructor<&makeUnseeded, &makeSeeded>()
        .method<&random::seed>("seed")
        .method<&integer>("integer")
        .method<&random::real>("real");
}

}  // namespace engine
