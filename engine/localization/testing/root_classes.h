#pragma once
// For tests that bind script classes without the engine's root registration: its
// first steps, the reflected root "class_base" and the record type "__class_info",
// which "lstring" and every reflected class need bound before them.

#include <lua.hpp>

#include <typeinfo>

#include "engine/foundation/class_info.h"
#include "engine/lua/binding.h"

namespace engine::localization::testing {

inline void bindRootClasses(lua_State* L) {
    casting::class_info_metadata::instance();
    qvlb::typeMap()[&typeid(class_base)] = &qvlb::classRecord<class_base>;
    qvlb::bindClass(qvlb::globals(L), "class_base", &qvlb::classRecord<class_base>, nullptr);
    qvlb::typeMap()[&typeid(casting::class_info)] = &qvlb::classRecord<casting::class_info>;
    qvlb::bindClass(qvlb::globals(L), "__class_info", &qvlb::classRecord<casting::class_info>, nullptr);
}

}  // namespace engine::localization::testing
