// "Label", in the label slot of the window family. Its format getter hands out a
// read-only copy owned by the script, so it outlives neither a collected nor a
// destroyed label's format.
#include "engine/bindings/lua_conventions.h"
#include "engine/bindings/lua_windows.h"
#include "engine/text/text_format.h"
#include "engine/ui/label.h"

namespace qvlb {

// A format argument by copy, from a writable or a read-only "TextFormat".
template <>
struct Arg<engine::TextFormat> {
    static bool test(lua_State* L, int i) { return isObjectOf(L, i, &classRecord<engine::TextFormat>); }
    static engine::TextFormat get(lua_State* L, int i) { return *fromStored<engine::TextFormat>(toObject(L, i)); }
};

}  // namespace qvlb

namespace engine {
namespace {

qvlb::New<Label> makeLabel() { return {new Label}; }

qvlb::ConstCopy<TextFormat> getFormat(const Label* label) { return {label->getFormat()}; }

void registerLabelLuaBindings(lua_State* L) {
    auto label = qvlb::bindReflectedClass<Label, Control>(qvlb::globals(L), "Label");
    if (!label.bound()) return;
    label.constructor<&makeLabel>()
        .property<&getFormat, &Label::setFormat>("format")
        .property<&Label::getText, &Label::setText>("text");
}

const bool s_hook = (setWindowFamilyRegistration(WindowFamilySlot::Label, &registerLabelLuaBindings), true);

}  // namespace
}  // namespace engine
