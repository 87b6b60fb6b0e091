// The texture registration: "TextureAnimationState", "TextureAnimation",
// "RenderTarget" and "TextureResource". Scripts never make textures or targets
// here; they get them from the manager, materials, actors and targets.
#include <memory>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/images/texture_animation.h"
#include "engine/resources/gpu_resources.h"

namespace engine {
namespace {

using State = TextureAnimation::State;

// The same State() value that the argument-free reset applies, so a script can make one, change
// some fields and pass it to reset.
qvlb::New<State> makeState() { return {new State()}; }

// A snapshot: the script can keep or edit it without touching the animation, and hands it to reset
// to apply it. Reading the state, pausing, and later resetting to the copy brings back the saved
// values.
qvlb::New<State> getState(const TextureAnimation* animation) { return {new State(animation->getState())}; }
qvlb::Nothing resetToDefault(TextureAnimation* animation) {
    // The argument-free overload of "reset"; resetTo below is chosen when the script passes a
    // state.
    animation->reset(State());
    return {};
}
// The state is dereferenced without a null check, so this relies on the binding to deliver a real
// object.
void resetTo(TextureAnimation* animation, const State* state) { animation->reset(*state); }
void pause(TextureAnimation* animation) { animation->pause(); }
void resume(TextureAnimation* animation) { animation->resume(); }

bool isRendered(const RenderTarget* target) { return target->rendered; }
std::shared_ptr<TextureResource> targetTexture(RenderTarget* target) { return target->getTextureResource(); }

// Hands out the texture's own animation, not a copy, so pause and reset called on it from a script
// act on that texture.
TextureAnimation* animationOf(const TextureResource* texture) { return texture->getAnimation(); }
bool mipmapsOf(const TextureResource* texture) { return texture->getOptions().mipmaps; }
// The raw number from the texture's options, for scripts to compare with the Format_ constants
// bound below: a result of 3 equals Format_Gray.
int32_t formatOf(const TextureResource* texture) { return texture->getOptions().format; }
// Copies: a view would outlive a texture the manager purges.
Vector2<int> sizeOf(const TextureResource* texture) { return texture->getSize(); }
Vector2<int> memorySizeOf(const TextureResource* texture) { return texture->getAllocatedSize(); }

}  // namespace

void registerTextureLuaBindings(lua_State* L) {
    const qvlb::Table globals = qvlb::globals(L);
    // No bound() check here, unlike the text classes: the members are chained straight onto the
    // result.
    qvlb::bindPlainClass<State>(globals, "TextureAnimationState")
        .constructor<&makeState>()
        .field<&State::animation>("animation")
        .field<&State::key_frame>("key_frame")
        .field<&State::timer>("timer")
        .field<&State::paused>("paused");

    qvlb::bindPlainClass<TextureAnimation>(globals, "TextureAnimation")
        .method<&getState>("getState")
        .method<&resetToDefault, &resetTo>("reset")
        .method<&pause>("pause")
        .method<&resume>("resume");

    // No constructor is declared for this class or the next, which is what keeps scripts from
    // making them.
    qvlb::bindResourceClass<RenderTarget, Resource, Resource, RenderTarget>(globals, "RenderTarget")
        .property<&isRendered>("is_rendered")
        .property<&targetTexture>("texture_resource");

    using T = TextureResource;
    // The Format_ values are written out as literals, so they must be kept in step by hand with
    // the numbers in the texture options. The wrap and filter constants come from the class's own
    // enumerators and follow any change there.
    qvlb::bindResourceClass<T, Resource, Resource, T>(globals, "TextureResource")
        .property<&animationOf>("animation")
        .property<&T::getWrap, &T::setWrap>("wrap")
        .property<&T::getFilter, &T::setFilter>("filter")
        .property<&mipmapsOf>("mipmaps")
        .property<&formatOf>("format")
        .method<&sizeOf>("getSize")
        .method<&memorySizeOf>("getMemorySize")
        .constant("Format_RGBA", 0)
        .constant("Format_GrayAlpha", 2)
        .constant("Format_Gray", 3)
        .constant("Format_Alpha", 4)
        .constant("Format_Auto", 5)
        .constant("Wrap_ClampToEdge", T::ClampToEdge)
        .constant("Wrap_Repeat", T::Repeat)
        .constant("Filter_Nearest", T::Nearest)
        .constant("Filter_Linear", T::Linear);
}

namespace {
// Stores the function in the Textures slot before any Lua state asks for bindings; the comma
// expression yields the true that initialises the constant.
const bool s_hook = (setLuaAreaRegistration(LuaArea::Textures, &registerTextureLuaBindings), true);
}  // namespace

}  // namespace engine
