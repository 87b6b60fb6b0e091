// "Camera", "OrthographicCamera" and "PerspectiveCamera". A camera made by a
// script is value-initialised (every field zero) and owned by the script until
// "spawn"; spawning runs its initialisation, which sets the defaults (zoom 1,
// field of view 45, opaque black clear colour) and resets the viewport, world
// size and clearing, so scripts configure a camera after spawning it. Vector and
// colour getters are read-only views that follow the camera.
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/resources/gpu_resources.h"
#include "engine/scene/camera.h"

namespace engine {
namespace {

using V2 = Vector2<float>;
using qvlb::View;

template <const V2& (Camera::*Get)() const>
View<V2> viewOf(const Camera* camera) {
    return {&(camera->*Get)(), camera};
}

// Reads only, yet wants a writable camera, as scripts have always seen it.
View<Color<float>> clearColor(Camera* camera) { return {&camera->getClearColor(), camera}; }

Vector3<float> screenToWorld(const Camera* camera, Vector2<float> screen) { return camera->screenToWorld(screen); }
Vector2<float> worldToScreen(const Camera* camera, Vector3<float> world) { return camera->worldToScreen(world); }

// The scene can be set, never cleared: nil fails the actor check.
void setScene(Camera* camera, ActorBase* scene) { camera->setScene(scene); }

template <class C>
qvlb::New<C> makeCamera() {
    return {new C()};
}

}  // namespace

void registerCameraLuaBindings(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    qvlb::bindReflectedClass<Camera, ActorBase>(g, "Camera")
        .property<&viewOf<&Camera::getViewportOffset>, &Camera::setViewportOffset>("viewport_offset")
        .property<&viewOf<&Camera::getViewportSize>, &Camera::setViewportSize>("viewport_size")
        .property<&viewOf<&Camera::getScreenSize>, &Camera::setScreenSize>("screen_size")
        .property<&viewOf<&Camera::getWorldSize>, &Camera::setWorldSize>("world_size")
        .property<&viewOf<&Camera::getClippingPlanes>, &Camera::setClippingPlanes>("clipping_planes")
        .method<&screenToWorld>("screenToWorld")
        .method<&worldToScreen>("worldToScreen")
        .property<&Camera::getClearColorOn, &Camera::setClearColorOn>("clear_color_on")
        .property<&clearColor, &Camera::setClearColor>("clear_color")
        .property<&Camera::getClearDepthOn, &Camera::setClearDepthOn>("clear_depth_on")
        .property<&Camera::getClearStencilOn, &Camera::setClearStencilOn>("clear_stencil_on")
        .property<&Camera::getScene, &setScene>("scene")
        .property<&Camera::isRenderToTextureOn, &Camera::setRenderToTextureOn>("render_to_texture_on")
        .property<&Camera::getRenderPriority, &Camera::setRenderPriority>("render_priority")
        .property<&Camera::getZoomFactor, &Camera::setZoomFactor>("zoom_factor")
        .property<&Camera::getRenderToTextureTarget, &Camera::setRenderToTextureTarget>("render_to_texture_target")
        .method<&Camera::getRenderToTextureInstance>("getRenderToTextureInstance");
    qvlb::bindReflectedClass<OrthographicCamera, Camera>(g, "OrthographicCamera")
        .constructor<&makeCamera<OrthographicCamera>>();
    qvlb::bindReflectedClass<PerspectiveCamera, Camera>(g, "PerspectiveCamera")
        .constructor<&makeCamera<PerspectiveCamera>>()
        .property<&PerspectiveCamera::getFov, &PerspectiveCamera::setFov>("fov");
}

namespace {
const bool s_hook = (setLuaAreaRegistration(LuaArea::Cameras, &registerCameraLuaBindings), true);
}  // namespace

}  // namespace engine
