// The text hook of the root registration: "TextFormat", "TextTextureResource",
// "Text", "TextStyles" and the global "TextAlign", in that order. The "options" and
// "fx" tables of a Text are read key by key over the defaults, never over the
// control's current values, so a partial table resets the keys it does not name.
#include <stdexcept>
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/bindings/lua_table_fields.h"
#include "engine/localization/lstring.h"
#include "engine/resources/gpu_resources.h"
#include "engine/text/text_format.h"
#include "engine/text/text_layout.h"
#include "engine/text/text_style.h"
#include "engine/text/text_texture.h"
#include "engine/ui/text_control.h"

namespace engine {

namespace {

using qvlb::ConstCopy;
using qvlb::New;
using Colorf = Color<float>;

// A bare name made an empty URI, and the label's lookup then logged "could not load
// '://'" with no trace of the name: refused here, naming it.
URI fontUri(const std::string& text, const char* function) {
    URI uri(text);
    if (!uri.isValid())
        throw std::invalid_argument(std::string(function) + ": '" + text +
                                    "' is not a font URI; a font by name is 'font://" + text + "'");
    return uri;
}

New<TextFormat> makeFormat() { return {new TextFormat}; }
New<TextFormat> makeFormatFrom(std::string font, float size, Colorf color) {
    // The font is checked before the format is built, so a bad name throws without leaving a
    // half-made object behind.
    return {new TextFormat(TextFormat::fromFont(fontUri(font, "TextFormat"), size, color))};
}

// A mutable receiver only, as the Part's "__tostring" asks: a const format refuses.
const char* formatName(TextFormat*) { return "TextFormat"; }

std::string getFont(const TextFormat* f) { return f->font.toString(); }
// Same check as the constructor's, under the property's name; when it throws, the format keeps its
// old font.
void setFont(TextFormat* f, std::string font) { f->setFont(fontUri(font, "TextFormat.font")); }

// One getter for every colour field: the member pointer is a template argument, so each
// instantiation is a plain function that the property list can name. The script gets a copy, and
// changing a colour means assigning a new one through the setter.
template <Colorf TextFormat::*Field>
ConstCopy<Colorf> getColor(const TextFormat* f) {
    return {f->*Field};
}
ConstCopy<Vector2<float>> getShadowOffset(const TextFormat* f) { return {f->shadow_offset}; }

template <float TextFormat::*Field>
float getNumber(const TextFormat* f) {
    return f->*Field;
}
// For flags stored as fields. The width constraint's flag is a member function instead, hence its
// own wrapper below.
template <bool TextFormat::*Field>
bool getFlag(const TextFormat* f) {
    return f->*Field;
}
bool hasWidthConstraint(const TextFormat* f) { return f->hasWidthConstraint(); }

std::shared_ptr<TextureResource> getTexture(const TextTextureResource* text, TextRenderType type) {
    return text->getTexture(type);
}

New<Text> makeText() { return {new Text}; }

const std::string& getStyle(const Text* text) { return text->getStyle(); }

// A copy owned by the script: it stays readable after the control is gone.
ConstCopy<localization::lstring> getText(const Text* text) { return {text->getText()}; }
void setText(Text* text, const localization::lstring* value) {
    // A refused text is reported by the false result, turned here into an exception that names the
    // limit instead of being dropped silently.
    if (!text->setText(*value))
        throw std::length_error("Text.text: a text of more than " + std::to_string(kMaxTextLength) +
                                " characters is refused");
}

void setOptions(Text* text, qvlb::Table table) {
    // Starts from the defaults. The results of the reads below are ignored on purpose: a key that
    // is absent or of the wrong type leaves its default standing and raises no error.
    TextOptions o;
    qvlb::tryGetInt(table, "align", o.align);
    qvlb::tryGetFloat(table, "height", o.height);
    qvlb::tryGetFloat(table, "char_spacing", o.charSpacing);
    qvlb::tryGetFloat(table, "line_spacing", o.lineSpacing);
    qvlb::tryGetInt(table, "tab_spacing", o.tabSpacing);
    qvlb::tryGetInt(table, "wrapping", o.wrapping);
    qvlb::tryGetFloat(table, "max_width", o.maxWidth);
    qvlb::tryGetInt(table, "max_lines", o.maxLines);
    qvlb::tryGetFloat(table, "outline_width", o.outlineWidth);
    qvlb::tryGetBool(table, "atlas_texture", o.atlasTexture);
    // Read into a local first and assigned on success, so the default stays when the key is
    // missing or holds a number.
    if (std::string extra; qvlb::tryGetString(table, "atlas_extra_characters", extra)) o.atlasExtraCharacters = extra;
    // Takes a "v2i" object exactly; a float vector here is passed over like an absent key.
    qvlb::tryGetVector2i(table, "max_texture_size", o.maxTextureSize);
    qvlb::tryGetFloat(table, "text_size_on_texture_percent", o.textSizeOnTexturePercent);
    qvlb::tryGetBool(table, "ok_to_split_line", o.okToSplitLine);
    qvlb::tryGetFloat(table, "localization_scaling_limit", o.localizationScalingLimit);
    qvlb::tryGetBool(table, "locale_scale_to_top", o.localeScaleToTop);
    qvlb::tryGetBool(table, "locale_scale_to_bottom", o.localeScaleToBottom);
    qvlb::tryGetBool(table, "scale_to_style_point", o.scaleToStylePoint);
    // The two colours can be unset, which getOptions tests for, so they are filled through a
    // temporary and stay unset when the key is missing.
    if (Colorf color; qvlb::tryGetColor(table, "font_color", color)) o.fontColor = color;
    if (Colorf color; qvlb::tryGetColor(table, "outline_color", color)) o.outlineColor = color;
    // Applied once, after every key is read, so the control receives one complete set of options.
    text->setOptions(o);
}

void setFx(Text* text, qvlb::Table table) {
    TextFx fx;
    qvlb::tryGetBool(table, "drop_shadow", fx.drop_shadow);
    qvlb::tryGetColor(table, "shadow_color", fx.shadow_color);
    // Accepts either vector kind. The two-component read runs first and writes straight into fx;
    // the three-component read is tried when that fails, and if both fail the default offset
    // stays.
    if (Vector3<float> offset; !qvlb::tryGetVector2(table, "shadow_offset", fx.shadow_offset) &&
                               qvlb::tryGetVector3(table, "shadow_offset", offset)) {
        // The third component is dropped: a v3f of (2, 3, 9) gives an offset of (2, 3).
        fx.shadow_offset = {offset.x, offset.y};
    }
    text->setFx(fx);
}

// Shared by the two table getters, which are raw Lua functions and so check their receiver
// themselves. The const form is asked for because they just read.
const Text* checkText(lua_State* L) {
    if (!qvlb::Arg<const Text*>::test(L, 1)) qvlb::argError(L, 1, qvlb::expectedText<const Text*>());
    return qvlb::Arg<const Text*>::get(L, 1);
}

void setNumberField(lua_State* L, const char* key, double value) {
    lua_pushnumber(L, value);
    // Pops the value and leaves the table on top. The index -2 holds because one value was pushed
    // over the table, so the table must be on top when any of these three helpers is called.
    lua_setfield(L, -2, key);
}

void setFlagField(lua_State* L, const char* key, bool value) {
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}

// For vectors and colours, which are pushed as bound objects and not as plain Lua values.
template <class V>
void setValueField(lua_State* L, const char* key, const V& value) {
    qvlb::pushValueType(L, value);
    lua_setfield(L, -2, key);
}

int getOptions(lua_State* L) {
    // A reference into the control, used just while the table is filled. The script receives a
    // separate table, so editing it changes nothing until it is assigned back to "options".
    const TextOptions& o = checkText(L)->getOptions();
    // The 16 is a preallocation hint for named keys, not a limit; Lua grows the table when more
    // are set.
    lua_createtable(L, 0, 16);
    setNumberField(L, "align", o.align);
    setNumberField(L, "height", o.height);
    setNumberField(L, "char_spacing", o.charSpacing);
    setNumberField(L, "line_spacing", o.lineSpacing);
    setNumberField(L, "tab_spacing", o.tabSpacing);
    setNumberField(L, "wrapping", o.wrapping);
    setNumberField(L, "max_width", o.maxWidth);
    setNumberField(L, "max_lines", o.maxLines);
    setNumberField(L, "outline_width", o.outlineWidth);
    setNumberField(L, "localization_scaling_limit", o.localizationScalingLimit);
    setFlagField(L, "atlas_texture", o.atlasTexture);
    setFlagField(L, "ok_to_split_line", o.okToSplitLine);
    setFlagField(L, "locale_scale_to_top", o.localeScaleToTop);
    setFlagField(L, "locale_scale_to_bottom", o.localeScaleToBottom);
    setValueField(L, "max_texture_size", o.maxTextureSize);
    // An unset colour leaves its key out, so the script reads nil. Assigning the table back then
    // keeps the colour unset, since setOptions skips a missing key.
    if (o.fontColor) setValueField(L, "font_color", *o.fontColor);
    if (o.outlineColor) setValueField(L, "outline_color", *o.outlineColor);
    return 1;
}

int getFx(lua_State* L) {
    const TextFx& fx = checkText(L)->getFx();
    // The three keys are the same ones setFx reads, so a script can read this table, change one
    // key and assign it back without resetting the other two.
    lua_createtable(L, 0, 3);
    setFlagField(L, "drop_shadow", fx.drop_shadow);
    setValueField(L, "shadow_color", fx.shadow_color);
    setValueField(L, "shadow_offset", fx.shadow_offset);
    return 1;
}

// Styles live in the resource manager; the registry object only gives scripts
// something to call them on.
TextStyles* getStyles() {
    // Created on the first call and kept until the program ends, so the returned pointer stays
    // valid for scripts that hold it.
    static TextStyles s_styles;
    return &s_styles;
}
std::shared_ptr<TextTextureResource> loadStyle(TextStyles*, std::string name) {
    // The load yields a resource that is cast here to the text texture class, the type bound as
    // "TextTextureResource".
    return TextTextureResource::fastCastShared(TextStyles::load(name));
}
// The receiver is unused, as in loadStyle: both forward to static functions and depend on the name
// alone.
void unloadStyle(TextStyles*, std::string name) { TextStyles::unload(name); }

void bindTextClasses(lua_State* L) {
    const qvlb::Table globals = qvlb::globals(L);
    auto texture = qvlb::bindReflectedClass<TextTextureResource, Resource>(globals, "TextTextureResource");
    // Each class is checked separately, so one that is not bound loses its own members while the
    // later ones are still registered.
    if (texture.bound()) {
        texture.method<&getTexture>("getTexture")
            .constant("RenderTypeGlyph", RenderTypeGlyph)
            .constant("RenderTypeOutline", RenderTypeOutline);
    }

    auto text = qvlb::bindReflectedClass<Text, Control>(globals, "Text");
    if (text.bound()) {
        // A nullptr getter declares a write-only property. "options" and "fx" get their read side
        // from the raw getters below, while "match_localized_scale" has none here. The properties
        // from "align" to "localized_scale" have no setter; alignment, for one, is changed through
        // the "options" table.
        text.constructor<&makeText>()
            .property<&getStyle, &Text::setStyle>("style")
            .property<&getText, &setText>("text")
            .property<nullptr, &setOptions>("options")
            .property<nullptr, &setFx>("fx")
            .property<&Text::getAlign>("align")
            .property<&Text::getHeight>("height")
            .property<&Text::getLineSpacing>("line_spacing")
            .property<&Text::getTabSpacing>("tab_spacing")
            .property<&Text::getWrapping>("wrapping")
            .property<&Text::getLocalizedScale>("localized_scale")
            .property<nullptr, &Text::setMatchLocalizedScale>("match_localized_scale");
        // Added through the binder because getOptions builds its result directly on the Lua stack.
        // The class record and name must match the property above so that both halves serve one
        // key.
        text.binder().getter(&qvlb::classRecord<Text>, "options", &getOptions, "reads a table copy of the options");
        text.binder().getter(&qvlb::classRecord<Text>, "fx", &getFx,
                             "reads a table copy: drop_shadow, shadow_color, shadow_offset");
    }

    auto styles = qvlb::bindPlainClass<TextStyles>(globals, "TextStyles");
    if (styles.bound()) {
        // Scripts fetch the object and then call on it, as in TextStyles.get():load(name).
        styles.staticFunction<&getStyles>("get").method<&loadStyle>("load").method<&unloadStyle>("unload");
    }

    // A plain table of numbers, not a class. The values are cast to double to be stored as Lua
    // numbers, and setOptions reads them back through the integer read of "align".
    const qvlb::ClassBinder align = qvlb::subTable(globals, "TextAlign");
    qvlb::setConstant(align, "Left", double(TextAlign::Left));
    qvlb::setConstant(align, "Center", double(TextAlign::Center));
    qvlb::setConstant(align, "Right", double(TextAlign::Right));
}

void bindFormatMembers(qvlb::ClassDecl<TextFormat>& format) {
    // Two constructors share the name: no arguments gives a default format, while font, size and
    // colour go through the URI check. The four has-flags are bound without setters, so a script
    // cannot assign them directly.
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

}  // namespace

void registerTextLuaBindings(lua_State* L) {
    qvlb::ClassDecl<TextFormat> format = qvlb::bindPlainClass<TextFormat>(qvlb::globals(L), "TextFormat");
    // When the class is not bound, just its members are skipped; the remaining text classes are
    // still registered below.
    if (format.bound()) bindFormatMembers(format);
    bindTextClasses(L);
}

namespace {
// Runs at static initialisation and merely stores the function pointer; the binding itself waits
// until the root registration reaches the Text slot.
const bool s_hook = (setLuaAreaRegistration(LuaArea::Text, &registerTextLuaBindings), true);
}  // namespace

}  // namespace engine
