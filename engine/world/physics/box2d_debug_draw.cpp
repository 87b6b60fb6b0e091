/*
 * Turns Box2D's debug drawing and the system's line markers into render items. On a draw while
 * enabled, the world is pointed at the drawer, Box2D calls back with shapes and joints, and the
 * callbacks reduce these to line and triangle vertices in two byte arrays, which are uploaded to
 * two dynamic meshes. Markers take a separate path with their own mesh and vertex layout, and are
 * drawn even while the debug drawing is off. The items handed out are members holding raw pointers
 * to meshes and materials, so the sub-system has to outlive the use of the list.
 */
#include "engine/world/physics/box2d_debug_draw.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/log.h"
#include "engine/renderer/material.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/world/core/world.h"
#include "engine/world/render/render_component.h"

ENGINE_CLASS_IMPL(engine::hydra::Box2DRenderComponentSubSystem, engine::hydra::RenderComponentSubSystem)
ENGINE_CLASS_IMPL(engine::Box2DDebugRenderActor, engine::ActorBase)

namespace engine::hydra {
namespace {

// Twelve bytes of position, then four of colour: the layout appendVertex writes by hand, so the
// two have to change together. Parsed once, at the first call.
const VertexDescription& debugVertexDescription() {
    static const VertexDescription s_description = VertexDescription::fromString("vertex<f32,3>|color<u8,4>");
    return s_description;
}

// Markers go through DynamicMeshVertex with a float colour, so their mesh needs a wider colour
// than the debug meshes.
const VertexDescription& markerVertexDescription() {
    static const VertexDescription s_description = VertexDescription::fromString("vertex<f32,3>|color<f32,4>");
    return s_description;
}

uint8_t channel(float v) {
    // Written as a negated comparison so that NaN also gives 0 and does not reach lround. In
    // range, 0.5 becomes 127.5 and rounds to 128.
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return static_cast<uint8_t>(std::lround(v * 255));
}

// Grows the array by one vertex and fills it through memcpy, which needs no alignment of the
// bytes. The colour starts at offset 12, behind three floats, and z is 0 because the simulation is
// flat.
void appendVertex(std::vector<uint8_t>& out, const b2Vec2& p, const b2Color& color) {
    const size_t at = out.size();
    out.resize(at + Box2DDebugDraw::kVertexSize);
    const float xyz[3] = {p.x, p.y, 0};
    std::memcpy(out.data() + at, xyz, sizeof(xyz));
    const uint8_t rgba[4] = {channel(color.r), channel(color.g), channel(color.b), channel(color.a)};
    std::memcpy(out.data() + at + 12, rgba, 4);
}

std::shared_ptr<DynamicMeshResource> loadDynamicMesh() {
    static const URI s_dynamicMesh("builtin", "dynamic_mesh");
    return DynamicMeshResource::fastCastShared(Resources::get().load(s_dynamicMesh));
}

std::shared_ptr<Material> loadMaterial(BuiltinMaterial which) {
    return Material::fastCastShared(Resources::get().load(builtinMaterialUri(which)));
}

// The vertex count comes from the byte count, so the array must hold whole vertices. An empty
// array skips only the add: the mesh is still reset to 0 vertices and flushed.
void uploadTo(DynamicMeshResource* mesh, const std::vector<uint8_t>& bytes, HardwareMeshBuffer::PrimitiveType type) {
    if (!mesh) return;
    const auto count = static_cast<uint32_t>(bytes.size() / Box2DDebugDraw::kVertexSize);
    mesh->reset(debugVertexDescription(), type, count);
    if (!bytes.empty()) mesh->add(bytes.data(), bytes.size());
    mesh->flush();
}

}  // namespace

// --- Box2DDebugDraw ---------------------------------------------------------------------

Box2DDebugDraw::Box2DDebugDraw() { SetFlags(e_shapeBit | e_jointBit); }
Box2DDebugDraw::~Box2DDebugDraw() = default;

void Box2DDebugDraw::collect(b2World* world) {
    lineVertices.clear();
    triangleVertices.clear();
    if (world) {
        // The world holds the drawer only for this call and is set back to null below, so it keeps
        // no pointer to a drawer that may be destroyed before it.
        world->SetDebugDraw(this);
        box2d::compat::drawDebugData(*world);
        world->SetDebugDraw(nullptr);
    }
    // Uploaded without a world too: both arrays are empty then, and the meshes are emptied with
    // them.
    uploadTo(lineMesh.get(), lineVertices, HardwareMeshBuffer::LineList);
    uploadTo(triangleMesh.get(), triangleVertices, HardwareMeshBuffer::TriangleList);
}

void Box2DDebugDraw::line(const b2Vec2& a, const b2Vec2& b, const b2Color& color) {
    appendVertex(lineVertices, a, color);
    appendVertex(lineVertices, b, color);
}

void Box2DDebugDraw::triangle(const b2Vec2& a, const b2Vec2& b, const b2Vec2& c, const b2Color& color) {
    appendVertex(triangleVertices, a, color);
    appendVertex(triangleVertices, b, color);
    appendVertex(triangleVertices, c, color);
}

void Box2DDebugDraw::DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& color) {
    // The modulo closes the outline: 4 vertices give the edges 0-1, 1-2, 2-3 and 3-0. With a count
    // of 0 the body does not run, so nothing is divided by 0.
    for (int32 i = 0; i < count; ++i) line(vertices[i], vertices[(i + 1) % count], color);
}

void Box2DDebugDraw::DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& color) {
    const b2Color fill(0.5f * color.r, 0.5f * color.g, 0.5f * color.b, 0.5f);
    // A fan around vertex 0, which is right for convex polygons, the kind Box2D has: 4 vertices
    // give 0-1-2 and 0-2-3, fewer than 3 give none. The fill is half as bright and half
    // transparent, so the full-colour outline stands out.
    for (int32 i = 1; i + 1 < count; ++i) triangle(vertices[0], vertices[i], vertices[i + 1], fill);
    DrawPolygon(vertices, count, color);
}

void Box2DDebugDraw::DrawCircle(const b2Vec2& center, float radius, const b2Color& color) {
    constexpr float kStep = 2 * b2_pi / kCircleSegments;
    b2Vec2 previous = center + radius * b2Vec2(1, 0);
    // Runs up to and including kCircleSegments, whose angle is a full turn, so the last segment
    // ends where the first began.
    for (int i = 1; i <= kCircleSegments; ++i) {
        const b2Vec2 next = center + radius * b2Vec2(std::cos(i * kStep), std::sin(i * kStep));
        line(previous, next, color);
        previous = next;
    }
}

void Box2DDebugDraw::DrawSolidCircle(const b2Vec2& center, float radius, const b2Vec2& axis, const b2Color& color) {
    constexpr float kStep = 2 * b2_pi / kCircleSegments;
    const b2Color fill(0.5f * color.r, 0.5f * color.g, 0.5f * color.b, 0.5f);
    b2Vec2 previous = center + radius * b2Vec2(1, 0);
    for (int i = 1; i <= kCircleSegments; ++i) {
        const b2Vec2 next = center + radius * b2Vec2(std::cos(i * kStep), std::sin(i * kStep));
        triangle(center, previous, next, fill);
        previous = next;
    }
    DrawCircle(center, radius, color);
    // The spoke along the body's axis makes the rotation of a circle visible.
    line(center, center + radius * axis, color);
}

void Box2DDebugDraw::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& color) { line(p1, p2, color); }

// The x axis in red and the y axis in green. Box2D asks for this under its centre-of-mass flag,
// which the constructor does not set.
void Box2DDebugDraw::DrawTransform(const b2Transform& xf) {
    constexpr float kAxis = 0.4f;
    line(xf.p, xf.p + kAxis * xf.q.GetXAxis(), b2Color(1, 0, 0));
    line(xf.p, xf.p + kAxis * xf.q.GetYAxis(), b2Color(0, 1, 0));
}

void Box2DDebugDraw::DrawPoint(const b2Vec2& p, float size, const b2Color& color) {
    // Lines have no size, so a point becomes a cross whose arms reach half the scaled size: size 8
    // with a pointScale of 0.01 gives 0.04 to each side.
    const float half = 0.5f * size * pointScale;
    line(p - b2Vec2(half, 0), p + b2Vec2(half, 0), color);
    line(p - b2Vec2(0, half), p + b2Vec2(0, half), color);
}

// --- Box2DRenderComponentSubSystem ------------------------------------------------------

Box2DRenderComponentSubSystem::Box2DRenderComponentSubSystem(Box2DComponentSystem* system, World* world)
    : system(system), world(world) {}

Box2DRenderComponentSubSystem::~Box2DRenderComponentSubSystem() = default;

// The list is borrowed and read at each draw, so it must stay alive until another is set; null
// turns the markers off.
void Box2DRenderComponentSubSystem::setMarkers(const std::vector<box2d::DebugMarker>* list) { markers = list; }

void Box2DRenderComponentSubSystem::setEnabled(bool on) {
    enabled = on;
    if (on && !debugDraw) prepareDebugDraw();
}

// Builds into a local drawer and stores it only once everything has loaded, so a non-null
// debugDraw is complete. After a failure it stays null, and the next setEnabled(true) tries again.
bool Box2DRenderComponentSubSystem::prepareDebugDraw() {
    auto draw = std::make_unique<Box2DDebugDraw>();
    draw->lineMesh = loadDynamicMesh();
    draw->triangleMesh = loadDynamicMesh();
    linesMaterial = loadMaterial(BuiltinMaterial::LinesSmooth);
    trianglesMaterial = loadMaterial(BuiltinMaterial::Transparent);
    if (!draw->lineMesh || !draw->triangleMesh || !linesMaterial || !trianglesMaterial) {
        dbg::print(
            "Box2DRenderComponentSubSystem::setEnabled - the debug meshes or materials did not load: "
            "physics debug drawing stays off");
        enabled = false;
        return false;
    }
    linesBinding = bindingOf(linesMaterial);
    trianglesBinding = bindingOf(trianglesMaterial);
    linesItem.reset();
    linesItem.binding = linesBinding.get();
    linesItem.material = linesMaterial.get();
    linesItem.mesh = draw->lineMesh.get();
    linesItem.queue = static_cast<uint8_t>(linesMaterial->properties.renderQueue);
    trianglesItem.reset();
    trianglesItem.binding = trianglesBinding.get();
    trianglesItem.material = trianglesMaterial.get();
    trianglesItem.mesh = draw->triangleMesh.get();
    trianglesItem.queue = static_cast<uint8_t>(trianglesMaterial->properties.renderQueue);
    debugDraw = std::move(draw);
    return true;
}

// Unlike the debug drawing, a failure here is remembered: draw calls this each time a marker list
// is set, and would otherwise load and log again each frame.
bool Box2DRenderComponentSubSystem::prepareMarkers() {
    if (markerMesh) return true;
    if (markersFailed) return false;
    markerMesh = loadDynamicMesh();
    if (!linesMaterial) linesMaterial = loadMaterial(BuiltinMaterial::LinesSmooth);
    if (!markerMesh || !linesMaterial) {
        dbg::print("Box2DRenderComponentSubSystem::draw - the marker mesh or material did not load: no markers");
        markerMesh.reset();
        markersFailed = true;
        return false;
    }
    if (!linesBinding) linesBinding = bindingOf(linesMaterial);
    markersItem.reset();
    markersItem.binding = linesBinding.get();
    markersItem.material = linesMaterial.get();
    markersItem.mesh = markerMesh.get();
    markersItem.queue = static_cast<uint8_t>(linesMaterial->properties.renderQueue);
    return true;
}

void Box2DRenderComponentSubSystem::draw(std::vector<RenderItem*>& out, const CameraRenderContext& context,
                                         const Matrix4&, float) {
    if (enabled && debugDraw) {
        debugDraw->collect(system ? system->getBox2DWorld() : nullptr);
        // The vertices are already in world coordinates, so the view matrix alone serves as
        // model-view.
        linesItem.modelView = trianglesItem.modelView = context.block.view;
        linesItem.viewDistance = trianglesItem.viewDistance =
            context.viewDistance(linesItem.modelView, Vector3<float>{});
        out.push_back(&linesItem);
        out.push_back(&trianglesItem);
    }
    if (markers && prepareMarkers()) {
        // Sized for the larger case of 4 vertices a marker; one without a hit adds 2. Three
        // markers, one of them hit, ask for 12 and add 8.
        markerMesh->reset(markerVertexDescription(), HardwareMeshBuffer::LineList,
                          static_cast<uint32_t>(4 * markers->size()));
        const Color<float> white{1, 1, 1, 1};
        const Color<float> red{1, 0, 0, 1};
        const auto add = [this](const Vector2<float>& p, const Color<float>& colour) {
            markerMesh->add(DynamicMeshVertex(Vector3<float>{p.x, p.y, 0}, Vector3<float>{}, colour));
        };
        for (const box2d::DebugMarker& marker : *markers) {
            add(marker.start, white);
            if (marker.hasHit) {
                // The hit point goes in twice, because a line list shares no vertices: white from
                // start to hit, then red from hit to end.
                add(marker.hit, white);
                add(marker.hit, red);
                add(marker.end, red);
            } else {
                add(marker.end, white);
            }
        }
        markerMesh->flush();
        markersItem.modelView = context.block.view;
        markersItem.viewDistance = context.viewDistance(markersItem.modelView, Vector3<float>{});
        out.push_back(&markersItem);
    }
}

}  // namespace engine::hydra
