// The text hook of the root registration. "TextFormat" comes first; the text
// control's classes follow it here once they exist.
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/text/text_format.h"

namespace engine {

namespace {

using qvlb::ConstCopy;
using qvlb::New;
using Colorf = Color<float>;

New<TextFormat> makeFormat() { return {new TextFormat}; }
New<TextFormat> makeFormatFrom(std::string font, float size, Colorf color) {
    return {new TextFormat(TextFormat::fromFont(URI(font), size, color))};
}

// A mutable receiver only, as the Part's "__tostring" asks: a const format refuses.
const char* formatName(TextFormat*) { return "TextFormat"; }

std::string getFont(const TextFormat* f) { return f->font.toString(); }
void setFont(TextFormat* f, std::string font) { f->setFont(URI(font)); }

template <Colorf TextFormat::*Field>
ConstCopy<Colorf> getColor(const TextFormat* f) {
    return {f->*Field};
}
ConstCopy<Vector2<float>> getShadowOffset(const TextFormat* f) { return {f->shadow_offset}; }

template <float TextFormat::*Field>
float getNumber(const TextFormat* f) {
    return f->*Field;
}
template <bool TextFormat::*Field>
bool getFlag(const TextFormat* f) {
    return f->*Field;
}
bool hasWidthConstraint(const TextFormat* f) { return f->hasWidthConstraint(); }

}  // namespace

void registerTextLuaBindings(lua_State* L) {
    qvlb::ClassDecl<TextFormat> format = qvlb::bindPlainClass<TextFormat>(qvlb::globals(L), "TextFormat");
    if (!format.bound()) return;
    format.constructor<&makeFormat, &makeFormatFrom>()
        .method<&formatName>("__tostring")
        .method<&TextFormat::removeShadow>("removeShadow")
        .property<&getFont, &setFont>("font")
        .property<&getColor<&TextFormat::text_color>, &TextFormat::setTextColor>("text_color")
        .property<&getNumber<&TextFormat::text_size>, &TextFormat::setTextSize>("text_size")
        .property<&getNumber<&TextFormat::extra_text_spacing>, &TextFormat::setExtraTextSpacing>("extra_text_spacing")
        .property<&getFlag<&TextFormat::hasShadow>>("has_shadow")
        .property<&getColor<&TextFormat::shadow_color>, &TextFormat::setShadowColor>("shadow_color")
        .property<&getShadowOffset, &TextFormat::setShadowOffset>("shadow_offset")
        .property<&getNumber<&TextFormat::shadow_blur_amount>, &TextFormat::setShadowBlurAmount>("shadow_blur_amount")
        .property<&getFlag<&TextFormat::hasFill>>("hasFillColor")
        .property<&getColor<&TextFormat::fill_color>, &TextFormat::setFillColor>("fill_color")
        .property<&getFlag<&TextFormat::hasOutline>>("has_outline")
        .property<&getNumber<&TextFormat::outline_size>, &TextFormat::setOutlineSize>("outline_size")
        .property<&getColor<&TextFormat::outline_color>, &TextFormat::setOutlineColor>("outline_color")
        .property<&hasWidthConstraint>("has_width_constraint")
        .property<&getNumber<&TextFormat::width_constraint>, &TextFormat::setWidthConstraint>("width_constraint");
}

namespace {
const bool s_hook = (setLuaAreaRegistration(LuaArea::Text, &registerTextLuaBindings), true);
}  // namespace

}  // namespace engine
