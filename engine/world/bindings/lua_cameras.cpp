// The camera group: "CameraRenderStrategy", "CameraComponentSystem",
// "DefaultCameraRenderStrategy", "MultipassCameraRenderStrategyRenderPass",
// "MultipassCameraRenderStrategy", "OffscreenParticlesRenderPass",
// "CameraComponent", "PerspectiveCameraComponent" and
// "OrthographicCameraComponent", and BasicWorld's "getSceneCamera". Strategies and
// passes a script makes are its own until it hands them over ("setRenderStrategy",
// "addPass"); a hand-over that would give one of them a second owner raises and
// the script keeps it. Once its owner deletes it, a script's value of it goes
// stale. Vectors read from a camera are read-only copies; singular settings give
// non-finite results, never an error.
#include "engine/bindings/lua_actions.h"
#include "engine/resources/gpu_resources.h"
#include "engine/world/bindings/lua_world.h"
#include "engine/world/camera/camera_component.h"
#include "engine/world/camera/camera_render_strategy.h"
#include "engine/world/core/world.h"

namespace engine::hydra {
namespace {

using V2 = Vector2<float>;
using V3 = Vector3<float>;
using RenderPass = MultipassCameraRenderStrategy::RenderPass;
using DefaultStrategy = DefaultCameraRenderStrategy;
using Multipass = MultipassCameraRenderStrategy;
using Offscreen = OffscreenParticlesRenderPass;

// --- DefaultCameraRenderStrategy -----------------------------------------------------

qvlb::New<DefaultStrategy> makeDefault() { return {new DefaultStrategy()}; }
// Small free functions like this one give the binding templates a getter and a setter to take by
// address, where the class has a plain field or a signature that does not fit.
Color<float> clearColor(DefaultStrategy* s) { return s->getClearColor(); }
void setClearColor(DefaultStrategy* s, Color<float> c) { s->setClearColor(c); }
bool clearDepth(const DefaultStrategy* s) { return s->clearDepth; }
void setClearDepth(DefaultStrategy* s, bool on) { s->clearDepth = on; }
bool clearStencil(const DefaultStrategy* s) { return s->clearStencil; }
void setClearStencil(DefaultStrategy* s, bool on) { s->clearStencil = on; }
// Hands out a shared_ptr, so a script that keeps the target keeps it alive even after the strategy
// has been given another one.
std::shared_ptr<RenderTarget> target(const DefaultStrategy* s) { return s->getRenderToTextureTarget(); }
void setTarget(DefaultStrategy* s, qvlb::SharedResource<RenderTarget> t) { s->setRenderToTextureTarget(t.pointer); }

// --- Multipass strategies and passes -------------------------------------------------

qvlb::New<Multipass> makeMultipass() { return {new Multipass()}; }
// The strategy argument is there only so that scripts can call this as a method; the pass is not
// added to it. The new pass is the script's until it goes to addPass.
qvlb::New<RenderPass> createDefaultPass(Multipass*) { return {Multipass::createDefaultPass()}; }

// Refused before the script lets go of the pass, so a refused pass stays the
// script's and is never owned twice.
int addPass(lua_State* L) {
    // Both arguments are checked before anything is changed, so a call with wrong types leaves the
    // strategy and the pass as they were.
    if (!qvlb::Arg<Multipass*>::test(L, 1)) return qvlb::argError(L, 1, qvlb::expectedText<Multipass*>());
    if (!qvlb::Arg<RenderPass*>::test(L, 2)) return qvlb::argError(L, 2, qvlb::expectedText<RenderPass*>());
    Multipass* strategy = qvlb::Arg<Multipass*>::get(L, 1);
    RenderPass* pass = qvlb::Arg<RenderPass*>::get(L, 2);
    // Any owner counts, this strategy included: adding the same pass to the same strategy a second
    // time raises, unlike setRenderStrategy, which accepts the camera's own strategy again.
    if (pass->getOwner()) return refuseAction(L, 2, "the pass belongs to a strategy already");
    // Taken first: a release that fails for memory then leaves it the strategy's.
    strategy->addPass(pass);
    qvlb::releaseObject(L, 2);
    // Cuts the stack back to the two arguments so that the pass is on top and becomes the result.
    // Without it, an extra argument in addPass(pass, 7) would be what the script gets back.
    lua_settop(L, 2);
    return 1;
}

qvlb::New<Offscreen> makeOffscreen() { return {new Offscreen()}; }
uint32_t particlesLayer(const Offscreen* p) { return p->particlesLayer; }
void setParticlesLayer(Offscreen* p, uint32_t mask) { p->particlesLayer = mask; }
uint32_t opaqueLayer(const Offscreen* p) { return p->opaqueLayer; }
void setOpaqueLayer(Offscreen* p, uint32_t mask) { p->opaqueLayer = mask; }
// Answers the filter as a plain integer, while the setter takes the enum type.
int32_t upscaleFilter(const Offscreen* p) { return p->getUpscaleFilter(); }
void setUpscaleFilter(Offscreen* p, TextureResource::Filter filter) { p->setUpscaleFilter(filter); }

// --- Cameras -------------------------------------------------------------------------

qvlb::ConstCopy<V2> viewportOffset(const CameraComponent* c) { return {c->viewportOffset}; }
void setViewportOffset(CameraComponent* c, V2 offset) { c->viewportOffset = offset; }
qvlb::ConstCopy<V2> clippingPlanes(const CameraComponent* c) { return {c->clippingPlanes}; }
// Stored as given, with no check of the order or range of the two planes here.
void setClippingPlanes(CameraComponent* c, V2 planes) { c->clippingPlanes = planes; }
qvlb::New<WorldRay> screenToWorldRay(const CameraComponent* c, V2 location) {
    // The ray is returned by value, so it is moved to the heap to become an object that the script
    // owns, independent of the camera from then on.
    return {new WorldRay(c->screenToWorldRay(location))};
}
// The strategy stays the camera's; the script gets a reference to it, not ownership.
WorldObject<CameraRenderStrategy> renderStrategy(CameraComponent* c) { return {c->getRenderStrategy()}; }

// The camera's own strategy changes nothing; one another camera holds is refused
// before the script lets go of it.
int setRenderStrategy(lua_State* L) {
    if (!qvlb::Arg<CameraComponent*>::test(L, 1)) return qvlb::argError(L, 1, qvlb::expectedText<CameraComponent*>());
    if (!qvlb::Arg<CameraRenderStrategy*>::test(L, 2))
        return qvlb::argError(L, 2, qvlb::expectedText<CameraRenderStrategy*>());
    CameraComponent* camera = qvlb::Arg<CameraComponent*>::get(L, 1);
    CameraRenderStrategy* strategy = qvlb::Arg<CameraRenderStrategy*>::get(L, 2);
    // Setting the strategy the camera already has must skip both steps below: the hand-over
    // deletes the previous strategy, which here is the same object, and the script has no
    // ownership left to release.
    if (strategy != camera->getRenderStrategy()) {
        // Reached only when the strategy is not this camera's, so a camera found here is another
        // one. Taking the strategy anyway would leave two cameras that each count it as theirs.
        if (strategy->getCamera()) return refuseAction(L, 2, "the strategy belongs to another camera");
        // Taken first: a release that fails for memory then leaves it the camera's.
        camera->setRenderStrategy(strategy);
        qvlb::releaseObject(L, 2);
    }
    // Leaves the strategy on top as the result, whether it was taken over or was already in place,
    // and drops any extra arguments.
    lua_settop(L, 2);
    return 1;
}

float fieldOfView(const PerspectiveCameraComponent* c) { return c->fieldOfView; }
void setFieldOfView(PerspectiveCameraComponent* c, float degrees) { c->fieldOfView = degrees; }
qvlb::ConstCopy<V2> worldSize(const OrthographicCameraComponent* c) { return {c->worldSize}; }
void setWorldSize(OrthographicCameraComponent* c, V2 size) { c->worldSize = size; }

WorldObject<CameraComponent> sceneCamera(const BasicWorld* world) { return {world->getSceneCamera()}; }

// Binds the whole group into one Lua state. Within it a base class stands before the classes that
// name it as their base: CameraRenderStrategy before the two strategies, the render pass before
// the offscreen one, CameraComponent before both cameras. A new class belongs after its base.
void registerCameras(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    // No constructor, so a script cannot make a bare one; it makes one of the two derived
    // strategies below instead.
    bindReflectedClass<CameraRenderStrategy, renderer::Renderable>(L, "CameraRenderStrategy");
    bindReflectedClass<CameraComponentSystem, ComponentSystem>(L, "CameraComponentSystem");
    bindReflectedClass<DefaultStrategy, CameraRenderStrategy>(L, "DefaultCameraRenderStrategy")
        .constructor<&makeDefault>()
        .property<&clearColor, &setClearColor>("clear_color", "the clear colour; (1, 1, 1, 1) while unset")
        .method<&DefaultStrategy::hasClearColor>("hasClearColor")
        .method<&DefaultStrategy::resetClearColor>("resetClearColor", "the pass clears no colour")
        .property<&clearDepth, &setClearDepth>("clear_depth")
        .property<&clearStencil, &setClearStencil>("clear_stencil")
        .property<&DefaultStrategy::isRenderToTexture, &DefaultStrategy::setRenderToTexture>(
            "render_to_texture", "true: draws into a builtin render target sized like the viewport")
        .property<&target, &setTarget>("render_to_texture_target")
        .method<&DefaultStrategy::getRenderToTextureInstance>("getRenderToTextureInstance",
                                                              "the target's texture, nil without a target");
    // Has no constructor either: a script gets a plain pass from createDefaultPass.
    qvlb::bindPlainClass<RenderPass>(g, "MultipassCameraRenderStrategyRenderPass");
    // addPass is bound as a raw method because it needs the Lua stack itself, to release the
    // script's ownership of the pass and to answer the same value again.
    bindReflectedClass<Multipass, CameraRenderStrategy>(L, "MultipassCameraRenderStrategy")
        .constructor<&makeMultipass>()
        .method<&createDefaultPass>("createDefaultPass", "a new pass that draws the items to the screen")
        .rawMethod("addPass", &addPass, "(pass): the strategy takes the pass over, after the others; answers it");
    // Names the render pass as its base, which is what lets an offscreen pass go to addPass.
    qvlb::bindPlainClass<Offscreen, RenderPass>(g, "OffscreenParticlesRenderPass")
        .constructor<&makeOffscreen>()
        .property<&Offscreen::getRenderTargetScale, &Offscreen::setRenderTargetScale>(
            "render_target_scale", "the offscreen target's size over the viewport's, 0.05 to 1")
        .property<&particlesLayer, &setParticlesLayer>("particles_layer")
        .property<&opaqueLayer, &setOpaqueLayer>("opaque_layer")
        .property<&upscaleFilter, &setUpscaleFilter>("upscale_filter",
                                                     "TextureResource.Filter_Nearest or Filter_Linear")
        .property<&Offscreen::getRenderQueue, &Offscreen::setRenderQueue>("render_queue",
                                                                          "the composite's queue, the low 8 bits");
    // Neither this class nor the two cameras below get a constructor here. The property
    // render_strategy has no setter, since a change of strategy moves ownership and has to go
    // through setRenderStrategy.
    bindReflectedClass<CameraComponent, Component>(L, "CameraComponent")
        .property<&viewportOffset, &setViewportOffset>("viewport_offset")
        .property<&CameraComponent::getViewportSize, &CameraComponent::setViewportSize>("viewport_size")
        .property<&CameraComponent::getScreenSize, &CameraComponent::setScreenSize>("screen_size")
        .property<&clippingPlanes, &setClippingPlanes>("clipping_planes")
        .method<&CameraComponent::screenToWorld>("screenToWorld")
        .method<&screenToWorldRay>("screenToWorldRay")
        .method<&CameraComponent::worldToScreen>("worldToScreen")
        .property<&renderStrategy>("render_strategy")
        .rawMethod("setRenderStrategy", &setRenderStrategy,
                   "(strategy): the camera takes the strategy over and deletes its previous one");
    bindReflectedClass<PerspectiveCameraComponent, CameraComponent>(L, "PerspectiveCameraComponent")
        .property<&fieldOfView, &setFieldOfView>("field_of_view")
        .property<&PerspectiveCameraComponent::getAspectRatio, &PerspectiveCameraComponent::setAspectRatio>(
            "aspect_ratio")
        .method<&PerspectiveCameraComponent::resetAspectRatio>("resetAspectRatio");
    bindReflectedClass<OrthographicCameraComponent, CameraComponent>(L, "OrthographicCameraComponent")
        .property<&worldSize, &setWorldSize>("world_size");
    // This group adds only the camera lookup to the world class.
    qvlb::bindPlainClass<BasicWorld>(g, "BasicWorld")
        .method<&sceneCamera>("getSceneCamera", "the scene-camera object's camera, nil when none");
}

// Runs during static initialization and only stores the function; registerCameras itself needs a
// Lua state and is called later. The comma expression just gives the constant a value. Nothing
// outside can name anything in this unnamed namespace, so the hook is the only way in: if the
// linker drops this object file from a static library, the camera classes are missing in Lua.
const bool s_hook = (setHydraLuaRegistration(HydraLuaGroup::Cameras, &registerCameras), true);

}  // namespace
}  // namespace engine::hydra
