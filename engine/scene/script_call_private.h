#pragma once
// How scene objects call the methods of their script tables.

#include "engine/lua/binding.h"

namespace engine {

// Calls table[method](table, object) when the table has such a function; the object
// goes to the script as `record`'s class, not owned. Errors are reported and skipped.
void callScriptMethod(const qvlb::Table& table, const char* method, class_base* object, qvlb::ClassRecord* record);

}  // namespace engine
