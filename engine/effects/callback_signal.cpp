#include "engine/effects/callback_signal.h"

namespace engine {

const char* CallbackSignal::typeName() const { return "TypedCallbackSignal"; }

namespace detail {

void pushSignalArgument(lua_State* L, Resource* resource) {
    if (!resource) {
        lua_pushnil(L);
        return;
    }
    // A resource made outside a shared pointer cannot be shared; it is lent.
    std::shared_ptr<Resource> shared = resource->weak_from_this().lock();
    if (shared)
        qvlb::pushShared(L, shared, qvlb::classRecordOf(resource), false);
    else
        qvlb::pushObject(L, resource, false, false);
}

}  // namespace detail
}  // namespace engine
