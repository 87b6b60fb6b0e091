#pragma once
// Typed reads and writes of script table fields, for bindings that take settings
// tables. Each read answers whether the field held a value of its kind and then
// stores it; a table without a state reads nothing. Fields are read raw: a
// table's metatable is not consulted, so a read never runs script code and never
// raises.

#include <string>

#include "engine/foundation/math.h"
#include "engine/lua/ref.h"

namespace engine {
class ActorBase;
}

namespace qvlb {

// Anything but nil.
bool has(const Table& table, const char* field);
// A Lua string (a number is not one).
bool tryGetString(const Table& table, const char* field, std::string& out);
// A Lua boolean.
bool tryGetBool(const Table& table, const char* field, bool& out);
// A number or a numeric string.
bool tryGetFloat(const Table& table, const char* field, float& out);
// A number or a numeric string, truncated toward zero; NaN and values beyond the
// int range are refused.
bool tryGetInt(const Table& table, const char* field, int& out);
// An object of exactly "v3f" or "colorf", read-only ones included.
bool tryGetVector3(const Table& table, const char* field, engine::Vector3<float>& out);
bool tryGetColor(const Table& table, const char* field, engine::Color<float>& out);
// An object of exactly "v2f" or "v2i".
bool tryGetVector2(const Table& table, const char* field, engine::Vector2<float>& out);
bool tryGetVector2i(const Table& table, const char* field, engine::Vector2<int>& out);

void setBool(const Table& table, const char* field, bool value);
// A new script-owned v3f.
void setVector3(const Table& table, const char* field, const engine::Vector3<float>& value);
// The actor as its most derived bound class, not owned; nil for null.
void setIndexedActor(const Table& table, int key, engine::ActorBase* actor);

}  // namespace qvlb
