#pragma once
// Body definitions read from script tables: what a script's table becomes when it
// adds a physics component.

#include "engine/lua/ref.h"
#include "engine/world/physics/physics_component.h"

namespace engine::hydra::box2d {

// Reads a body definition from a script table (the table on top of the stack is
// not touched): the body fields by the lenient rule (a field of the wrong type
// stores 0 or false, with one log line), then "fixtures" and, when `composite`,
// "bodies" by the strict one: a wrong or bad value throws std::invalid_argument
// naming the field.
BodyDef bodyDefFromTable(const qvlb::Table& table, bool composite);

}  // namespace engine::hydra::box2d
