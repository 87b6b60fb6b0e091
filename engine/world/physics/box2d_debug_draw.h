#pragma once
// Physics debug drawing: a render sub-system that hands each camera pass up to
// three items: the Box2D world's shapes and joints as lines and as solid triangles
// (collected through Box2D's debug-draw interface while drawing is on), and the
// physics system's debug markers (segments, white up to an optional hit point and
// red after it). The items draw in world coordinates with the pass's view matrix.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/scene/actor.h"
#include "engine/world/physics/b2compat.hpp"
#include "engine/world/physics/box2d_component_system.h"
#include "engine/world/render/render_component_system.h"

namespace engine {
class DynamicMeshResource;
class Material;
class MaterialBinding;

// The debug drawing's actor class: its record is in the class tree and scripts can
// cast to it, but the drawing goes through the render sub-system below and nothing
// makes one.
class Box2DDebugRenderActor : public ActorBase {
    ENGINE_CLASS(Box2DDebugRenderActor)
};
}  // namespace engine

namespace engine::hydra {

// Box2D's drawing into two vertex buffers: line segments (two vertices each) and
// triangles (three each). A vertex is 16 bytes: x, y, z floats, then RGBA bytes.
class Box2DDebugDraw : public b2Draw {
public:
    static constexpr size_t kVertexSize = 16;
    static constexpr int kCircleSegments = 16;

    Box2DDebugDraw();
    ~Box2DDebugDraw() override;

    // Empties both buffers, draws the world into them (nothing for null) and hands
    // them to the meshes when there are meshes.
    void collect(b2World* world);

    void DrawPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& color) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& color) override;
    void DrawCircle(const b2Vec2& center, float radius, const b2Color& color) override;
    void DrawSolidCircle(const b2Vec2& center, float radius, const b2Vec2& axis, const b2Color& color) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& color) override;
    void DrawTransform(const b2Transform& xf) override;
    // Two crossing segments `size` pixels long.
    void DrawPoint(const b2Vec2& p, float size, const b2Color& color) override;

    size_t getLineVertexCount() const { return lineVertices.size() / kVertexSize; }
    size_t getTriangleVertexCount() const { return triangleVertices.size() / kVertexSize; }

    std::shared_ptr<DynamicMeshResource> lineMesh;
    std::shared_ptr<DynamicMeshResource> triangleMesh;
    std::vector<uint8_t> lineVertices;
    std::vector<uint8_t> triangleVertices;
    // World units per pixel, for DrawPoint.
    float pointScale = 1.0f / 32.0f;

private:
    void line(const b2Vec2& a, const b2Vec2& b, const b2Color& color);
    void triangle(const b2Vec2& a, const b2Vec2& b, const b2Vec2& c, const b2Color& color);
};

class Box2DRenderComponentSubSystem : public RenderComponentSubSystem {
    ENGINE_CLASS(Box2DRenderComponentSubSystem)
public:
    Box2DRenderComponentSubSystem() = default;
    Box2DRenderComponentSubSystem(Box2DComponentSystem* system, World* world);
    ~Box2DRenderComponentSubSystem() override;

    void getHandledComponentTypes(std::vector<const casting::class_info*>& types) override {}
    void becameRenderable(RenderComponent&, RenderComponentNode&, RenderItemAllocator&) override {}
    void becameUnrenderable(RenderComponent&, RenderComponentNode&, RenderItemAllocator&) override {}
    void update(float frameDelta, float alpha) override {}
    void draw(std::vector<RenderItem*>& out, const CameraRenderContext& context, const Matrix4& billboard,
              float alpha) override;

    // Draws the Box2D world; the debug draw, its meshes and materials are made the
    // first time it is turned on (drawing stays off when they do not load).
    void setEnabled(bool on);
    bool isEnabled() const { return enabled; }
    void setMarkers(const std::vector<box2d::DebugMarker>* list);
    Box2DDebugDraw* getDebugDraw() const { return debugDraw.get(); }
    DynamicMeshResource* getMarkerMesh() const { return markerMesh.get(); }

private:
    bool prepareDebugDraw();
    bool prepareMarkers();

    Box2DComponentSystem* system = nullptr;
    World* world = nullptr;
    std::unique_ptr<Box2DDebugDraw> debugDraw;
    std::shared_ptr<Material> linesMaterial;
    std::shared_ptr<MaterialBinding> linesBinding;
    RenderItem linesItem;
    std::shared_ptr<Material> trianglesMaterial;
    std::shared_ptr<MaterialBinding> trianglesBinding;
    RenderItem trianglesItem;
    bool enabled = false;
    const std::vector<box2d::DebugMarker>* markers = nullptr;
    std::shared_ptr<DynamicMeshResource> markerMesh;
    RenderItem markersItem;
    bool markersFailed = false;
};

}  // namespace engine::hydra
