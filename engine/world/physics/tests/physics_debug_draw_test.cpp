// Debug drawing: what Box2D's shapes become in the line and triangle buffers, the
// markers' vertices, and what a pass receives with drawing on and off.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/resources/mesh_resource.h"
#include "engine/world/physics/tests/physics_fixture.h"

namespace engine::hydra::testing {
namespace {

class PhysicsDebugDraw : public PhysicsTest {
protected:
    Box2DRenderComponentSubSystem& sub() { return *physics->getDebugSubSystem(); }
};

TEST_P(PhysicsDebugDraw, ABoxIsFourSegmentsAndTwoTriangles) {
    ASSERT_NE(physics->getDebugSubSystem(), nullptr);
    body("box", 1, 2, dynamicBox(0.5f, 0.5f));
    Box2DDebugDraw draw;
    draw.SetFlags(b2Draw::e_shapeBit);
    draw.collect(physics->getBox2DWorld());
    EXPECT_EQ(draw.getLineVertexCount(), 8u);
    EXPECT_EQ(draw.getTriangleVertexCount(), 6u);
    // 16 bytes a vertex: the position in world units, then the colour as bytes.
    float xyz[3];
    std::memcpy(xyz, draw.lineVertices.data(), sizeof(xyz));
    EXPECT_NEAR(std::fabs(xyz[0] - 1), 0.5f, 1e-5);
    EXPECT_NEAR(std::fabs(xyz[1] - 2), 0.5f, 1e-5);
    EXPECT_EQ(xyz[2], 0);
    EXPECT_EQ(draw.lineVertices[15], 255) << "an outline is opaque";
    EXPECT_EQ(draw.triangleVertices[15], 128) << "a fill is half transparent";
    // A point is two crossing segments.
    draw.DrawPoint({0, 0}, 4, b2Color(1, 1, 1));
    EXPECT_EQ(draw.getLineVertexCount(), 12u);
}

TEST_P(PhysicsDebugDraw, PassesGetTheItemsThatAreOn) {
    // A bare sub-system: no drawing, no markers list, nothing appended.
    Box2DRenderComponentSubSystem bare(physics, world.get());
    std::vector<RenderItem*> out;
    bare.draw(out, camera(), Matrix4::identity(), 0);
    EXPECT_TRUE(out.empty());

    body("box", 0, 0, dynamicBox(0.5f, 0.5f));
    // The system's markers list is always there: an empty one still gives its item.
    const size_t withMarkers = collect().size();
    EXPECT_EQ(sub().getMarkerMesh()->getVertexCount(), 0u);
    physics->addDebugMarker({0, 0}, {1, 0});
    physics->addDebugMarker({0, 0}, {2, 0}, {1, 0});
    EXPECT_EQ(collect().size(), withMarkers);
    EXPECT_EQ(sub().getMarkerMesh()->getVertexCount(), 6u) << "2 for the plain marker, 4 for the hit";

    physics->setDebugDraw(true);
    ASSERT_TRUE(physics->getDebugDraw());
    EXPECT_EQ(collect().size(), withMarkers + 2) << "lines and triangles";
    EXPECT_EQ(sub().getDebugDraw()->getLineVertexCount(), 8u);
    EXPECT_EQ(sub().getDebugDraw()->getTriangleVertexCount(), 6u);
    physics->setDebugDraw(false);
    EXPECT_EQ(collect().size(), withMarkers);

    // Markers live until the first fixed step after a frame whose last stage ran.
    step(1);
    EXPECT_EQ(physics->getDebugMarkers().size(), 2u);
    step(1);
    EXPECT_TRUE(physics->getDebugMarkers().empty());
    collect();
    EXPECT_EQ(sub().getMarkerMesh()->getVertexCount(), 0u);
}

WORLD_INSTANTIATE_POOL_MODES(PhysicsDebugDraw);

}  // namespace
}  // namespace engine::hydra::testing
