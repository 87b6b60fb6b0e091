// The animation kit on the generated arm and on curves made in the test: what a
// file maps to, poses against hand-computed matrices, sampling modes, blending,
// loops, and the composite buffers the skinning shader reads.
#include "engine/world/animation_kit/animation_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/world/animation_kit/tests/animation_kit_fixture.h"

namespace engine::anim::kit {
namespace {

using testing::KitFileHolder;

constexpr float kTolerance = 1e-5f;
constexpr double kPi = 3.14159265358979323846;

// Instances, poses and controls freed at the end of a test.
struct Posed {
    explicit Posed(const KitModel& model)
        : instance(kitInstantiateModel(&model)),
          bones(int(model.skeleton->bones.size())),
          local(kitNewLocalPose(bones)),
          world(kitNewWorldPose(bones)) {}
    ~Posed() {
        kitFreeModelInstance(instance);
        kitFreeLocalPose(local);
        kitFreeWorldPose(world);
    }
    Posed(const Posed&) = delete;
    Posed& operator=(const Posed&) = delete;

    const float* pose(float t, const float* offset = nullptr) {
        kitSetModelClock(instance, t);
        kitSampleAndBuildWorldPose(instance, bones, offset, local, world);
        return kitGetWorldPose4x4Array(world);
    }
    const float* worldOf(int bone) { return kitGetWorldPose4x4Array(world) + 16 * bone; }
    const float* compositeOf(int bone) { return kitGetWorldPoseComposite4x4Array(world) + 16 * bone; }

    KitModelInstance* instance;
    int bones;
    KitLocalPose* local;
    KitWorldPose* world;
};

const KitAnimation& animationNamed(const KitFileInfo& info, const std::string& name) {
    for (const auto& animation : info.animations)
        if (animation.name == name) return animation;
    ADD_FAILURE() << "no animation " << name;
    return info.animations.front();
}

// p·M for a point (row vectors, the kit's convention).
void transformPoint(const float* m, const float p[3], float out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = p[0] * m[k] + p[1] * m[4 + k] + p[2] * m[8 + k] + m[12 + k];
}

void expectMatrixNear(const float* actual, const float* expected, const std::string& what) {
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(actual[k], expected[k], kTolerance) << what << " element " << k;
}

// The arm as its definition states it: Root at the origin, Upper 1 up from Root,
// Lower 1 up from Upper and turned by `degrees` about z.
void armWorld(double degrees, float root[16], float upper[16], float lower[16]) {
    kitIdentity4x4(root);
    kitIdentity4x4(upper);
    upper[13] = 1;
    const float c = float(std::cos(degrees * kPi / 180)), s = float(std::sin(degrees * kPi / 180));
    const float expected[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1};
    std::copy(expected, expected + 16, lower);
}

TEST(AnimKit, TheArmMapsOntoTheInfoTree) {
    KitFileHolder arm("arm.gr2");
    ASSERT_TRUE(arm.file) << arm.error;
    const KitFileInfo& info = arm.info();
    ASSERT_EQ(info.models.size(), 1u);
    ASSERT_EQ(info.skeletons.size(), 1u);
    const KitSkeleton& skeleton = *info.models[0].skeleton;
    ASSERT_EQ(skeleton.bones.size(), 3u);
    const char* names[] = {"Root", "Upper", "Lower"};
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(skeleton.bones[size_t(b)].name, names[b]);
        EXPECT_EQ(skeleton.bones[size_t(b)].parentIndex, b - 1);
    }
    EXPECT_FLOAT_EQ(skeleton.bones[2].inverseWorld4x4[13], -2.0f);

    struct MeshRow {
        const char* name;
        std::vector<std::string> bones;
        const char* diffuse;
        int vertices;
    };
    const MeshRow rows[] = {
        {"tube_upper", {"Root", "Upper"}, "arm_diffuse", 20},
        {"tube_lower", {"Upper", "Lower"}, "arm_diffuse", 12},
        {"hand", {"Lower"}, "hand", 24},
    };
    const auto& meshes = info.models[0].meshBindings;
    ASSERT_EQ(meshes.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const KitMesh* mesh = meshes[i];
        EXPECT_EQ(mesh->name, rows[i].name);
        std::vector<std::string> bones;
        for (const auto& binding : mesh->boneBindings) bones.push_back(binding.boneName);
        EXPECT_EQ(bones, rows[i].bones);
        EXPECT_EQ(kitMeshIsRigid(mesh), rows[i].bones.size() == 1);
        EXPECT_EQ(kitGetMeshVertexCount(mesh), rows[i].vertices);
        ASSERT_EQ(kitGetMeshTriangleGroupCount(mesh), 1);
        EXPECT_EQ(kitGetMeshTriangleGroups(mesh)[0].triangleCount * 3, kitGetMeshIndexCount(mesh));
        ASSERT_EQ(mesh->materialBindings.size(), 1u);
        ASSERT_EQ(mesh->materialBindings[0].material->maps.size(), 1u);
        EXPECT_EQ(mesh->materialBindings[0].material->maps[0].usage, "Diffuse Color");
        EXPECT_EQ(mesh->materialBindings[0].material->maps[0].material->name, rows[i].diffuse);
    }

    const KitAnimation& swing = animationNamed(info, "swing");
    EXPECT_FLOAT_EQ(swing.duration, 1.0f);
    ASSERT_EQ(swing.trackGroups.size(), 1u);
    const KitTrackGroup& group = swing.trackGroups[0];
    ASSERT_EQ(group.transformTracks.size(), 1u);
    EXPECT_EQ(group.transformTracks[0].name, "Lower");
    ASSERT_EQ(group.textTracks.size(), 1u);
    std::vector<std::pair<float, std::string>> entries;
    for (const auto& e : group.textTracks[0].entries) entries.emplace_back(e.timeStamp, e.text);
    EXPECT_EQ(entries, (std::vector<std::pair<float, std::string>>{{0.1f, "start"}, {0.5f, "peak"}, {0.9f, "end"}}));
    ASSERT_EQ(group.vectorTracks.size(), 1u);
    EXPECT_EQ(group.vectorTracks[0].name, "Lower_visibility");
    EXPECT_FLOAT_EQ(animationNamed(info, "idle").duration, 0.5f);
}

// The rigid hand is placed in model space by its joint's bind pose: the box of side
// 0.3 sits 1.15 above Lower, which sits at y = 2.
TEST(AnimKit, RigidMeshVerticesArePlacedInModelSpace) {
    KitFileHolder arm("arm.gr2");
    ASSERT_TRUE(arm.file) << arm.error;
    const KitMesh* hand = arm.info().models[0].meshBindings[2];
    const KitDataTypeDef type[] = {{KitMemberType::Real32, "Position", 3, 0}, {KitMemberType::End, nullptr, 0, 12}};
    std::vector<float> positions(size_t(hand->vertexCount) * 3);
    ASSERT_TRUE(kitCopyMeshVertices(hand, type, positions.data()));
    float lo = 1e9f, hi = -1e9f;
    for (size_t v = 0; v < positions.size(); v += 3) {
        lo = std::min(lo, positions[v + 1]);
        hi = std::max(hi, positions[v + 1]);
    }
    EXPECT_NEAR(lo, 3.0f, kTolerance);
    EXPECT_NEAR(hi, 3.3f, kTolerance);
}

// Each form of the file reads to the same meshes, byte for byte.
TEST(AnimKit, BinaryCompressedAndTextFormsReadTheSame) {
    const KitDataTypeDef type[] = {{KitMemberType::Real32, "Position", 3, 0},
                                   {KitMemberType::Real32, "Normal", 3, 12},
                                   {KitMemberType::NormalUInt16, "BoneWeights", 2, 24},
                                   {KitMemberType::UInt8, "BoneIndices", 2, 28},
                                   {KitMemberType::End, nullptr, 0, 32}};
    auto contents = [&](const char* name) {
        KitFileHolder file(name);
        EXPECT_TRUE(file.file) << name << ": " << file.error;
        std::vector<uint8_t> bytes;
        if (!file.file) return bytes;
        for (const KitMesh* mesh : file.info().models[0].meshBindings) {
            std::vector<uint8_t> vertices(size_t(mesh->vertexCount) * 32);
            std::vector<uint8_t> indices(size_t(mesh->indexCount) * 4);
            EXPECT_TRUE(kitCopyMeshVertices(mesh, type, vertices.data()));
            EXPECT_TRUE(kitCopyMeshIndices(mesh, 4, indices.data()));
            bytes.insert(bytes.end(), vertices.begin(), vertices.end());
            bytes.insert(bytes.end(), indices.begin(), indices.end());
        }
        return bytes;
    };
    const auto binary = contents("arm.gr2");
    ASSERT_FALSE(binary.empty());
    EXPECT_EQ(contents("arm.gr2c"), binary);
    EXPECT_EQ(contents("arm.gltf"), binary);
}

// "swing" turns Lower about z: 0 at 0 s, 30 degrees at 0.25 s (half way to the 60
// degree key, along the sphere), 60 at 0.5 s, back to 0 at 1 s. Root and Upper stay.
TEST(AnimKit, ArmBoneWorldMatricesFollowTheSwing) {
    KitFileHolder arm("arm.gr2");
    ASSERT_TRUE(arm.file) << arm.error;
    Posed posed(arm.info().models[0]);
    ASSERT_TRUE(kitPlayControlledAnimation(0, &animationNamed(arm.info(), "swing"), posed.instance));
    const struct {
        float t;
        double degrees;
    } rows[] = {{0, 0}, {0.25f, 30}, {0.5f, 60}, {1.0f, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "t = " << row.t);
        posed.pose(row.t);
        float root[16], upper[16], lower[16];
        armWorld(row.degrees, root, upper, lower);
        expectMatrixNear(posed.worldOf(0), root, "Root");
        expectMatrixNear(posed.worldOf(1), upper, "Upper");
        expectMatrixNear(posed.worldOf(2), lower, "Lower");
        // The tip of Lower, one unit along its own y.
        const float tip[3] = {0, 1, 0};
        float moved[3];
        transformPoint(posed.worldOf(2), tip, moved);
        EXPECT_NEAR(moved[0], -std::sin(row.degrees * kPi / 180), kTolerance);
        EXPECT_NEAR(moved[1], 2 + std::cos(row.degrees * kPi / 180), kTolerance);
    }
}

// The offset moves every root last; it arrives as an engine matrix through the one
// transposing helper. One bone's chain gives the same matrix as the whole pose.
TEST(AnimKit, OffsetAndSingleBoneChainAgreeWithTheWholePose) {
    KitFileHolder arm("arm.gr2");
    ASSERT_TRUE(arm.file) << arm.error;
    Posed posed(arm.info().models[0]);
    kitPlayControlledAnimation(0, &animationNamed(arm.info(), "swing"), posed.instance);
    Matrix4 engineOffset = Matrix4::identity();
    engineOffset.m[3] = 5;  // the engine's translation column
    float offset[16];
    kitMatrixFromEngine(engineOffset, offset);
    EXPECT_FLOAT_EQ(offset[12], 5.0f);
    Matrix4 back;
    engineMatrixFromKit(offset, back);
    EXPECT_FLOAT_EQ(back.m[3], 5.0f);

    posed.pose(0.5f, offset);
    float root[16], upper[16], lower[16];
    armWorld(60, root, upper, lower);
    lower[12] += 5;
    expectMatrixNear(posed.worldOf(2), lower, "Lower moved by the offset");

    int32_t chain[kKitMaxBones];
    ASSERT_EQ(kitBuildSingleBoneChain(kitGetSourceSkeleton(posed.instance), 2, chain), 3);
    EXPECT_EQ(chain[0], 0);
    EXPECT_EQ(chain[2], 2);
    KitLocalPose* sparse = kitNewLocalPose(3);
    kitSampleModelAnimationsSparse(posed.instance, chain, 3, sparse);
    float single[16];
    kitGetWorldMatrixFromLocalPose(kitGetSourceSkeleton(posed.instance), 2, sparse, offset, single, chain, 3);
    expectMatrixNear(single, lower, "Lower from its chain");
    kitFreeLocalPose(sparse);
}

// "idle" is stepped: Upper holds 0 degrees until the 0.5 s key, then 10.
TEST(AnimKit, SteppedAnimationHoldsEachKeyUntilTheNext) {
    KitFileHolder arm("arm.gr2");
    ASSERT_TRUE(arm.file) << arm.error;
    Posed posed(arm.info().models[0]);
    ASSERT_TRUE(kitPlayControlledAnimation(0, &animationNamed(arm.info(), "idle"), posed.instance));
    for (auto [t, degrees] : {std::pair{0.0f, 0.0}, {0.25f, 0.0}, {0.49f, 0.0}, {0.5f, 10.0}, {0.75f, 10.0}}) {
        posed.pose(t);
        // Upper's local rotation shows in its world matrix's first row.
        EXPECT_NEAR(posed.worldOf(1)[1], std::sin(degrees * kPi / 180), kTolerance) << "t = " << t;
    }
}

// Curves evaluated at and between keys: stepped, cubic (glTF's Hermite form with
// tangents per second) and a cubic rotation, which comes out normalised.
TEST(AnimKit, StepAndCubicSplineCurvesAtAndBetweenKeys) {
    KitCurve step;
    step.interpolation = KitInterpolation::Step;
    step.dimension = 1;
    step.times = {0, 1, 2};
    step.values = {10, 20, 30};
    // in-tangent, value, out-tangent per key; slope 1 at both ends gives v = t.
    KitCurve line;
    line.interpolation = KitInterpolation::CubicSpline;
    line.dimension = 1;
    line.times = {0, 2};
    line.values = {0, 0, 1, 1, 2, 0};
    // Flat tangents: v = 2 (3u² - 2u³) with u = t / 2.
    KitCurve ease = line;
    ease.values = {0, 0, 0, 0, 2, 0};
    const struct {
        const KitCurve* curve;
        float t;
        float expected;
    } rows[] = {
        {&step, -1, 10}, {&step, 0, 10}, {&step, 0.5f, 10},      {&step, 1, 20},      {&step, 1.99f, 20},
        {&step, 2, 30},  {&step, 7, 30}, {&line, 0, 0},          {&line, 0.5f, 0.5f}, {&line, 1.5f, 1.5f},
        {&line, 2, 2},   {&ease, 1, 1},  {&ease, 0.5f, 0.3125f},
    };
    for (const auto& row : rows) {
        float value = -99;
        kitEvaluateCurve(1, row.curve, row.t, &value);
        EXPECT_NEAR(value, row.expected, kTolerance) << "t = " << row.t;
    }
    KitCurve turn;
    turn.interpolation = KitInterpolation::CubicSpline;
    turn.dimension = 4;
    turn.rotation = true;
    const float s = float(std::sin(kPi / 4)), c = float(std::cos(kPi / 4));
    turn.times = {0, 1};
    turn.values = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  //
                   0, 0, 0, 0, 0, 0, s, c, 0, 0, 0, 0};
    float q[4];
    kitEvaluateCurve(4, &turn, 0.5f, q);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, kTolerance);
    EXPECT_GT(q[2], 0.1f);
}

// Linear rotation keys blend along the shorter arc: q and -q are one rotation, so a
// key stored in the other hemisphere must not send the blend the long way round.
// Angles about z; both branches of the blend (near keys and far ones) are covered.
TEST(AnimKit, RotationKeysBlendTheShortWay) {
    const auto about = [](double degrees, double sign, float* q) {
        const double half = degrees * kPi / 360;
        q[0] = q[1] = 0;
        q[2] = float(sign * std::sin(half));
        q[3] = float(sign * std::cos(half));
    };
    const struct {
        double from, to, toSign, u, expected;
    } rows[] = {
        {0, 90, 1, 0.25, 22.5}, {0, 90, -1, 0.5, 45},  // the same keys, the second one negated
        {0, 300, 1, 0.5, -30},                         // 300 degrees is -60: the short arc turns back
        {0, 160, -1, 0.5, 80},                         // far keys take the exact blend
        {20, 40, -1, 0.75, 35},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.from << " to " << row.to << " (sign " << row.toSign << ") at " << row.u);
        KitCurve curve;
        curve.interpolation = KitInterpolation::Linear;
        curve.dimension = 4;
        curve.rotation = true;
        curve.times = {0, 1};
        curve.values.resize(8);
        about(row.from, 1, &curve.values[0]);
        about(row.to, row.toSign, &curve.values[4]);
        float q[4], expected[4];
        kitEvaluateCurve(4, &curve, float(row.u), q);
        about(row.expected, 1, expected);
        const float dot = q[0] * expected[0] + q[1] * expected[1] + q[2] * expected[2] + q[3] * expected[3];
        EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-6f) << q[2] << ", " << q[3];
    }
}

// Two controls moving Upper to x = 0 and x = 4, at weights 1 and 3, blend 1:3; an
// inactive control contributes nothing; with none, the rest pose.
TEST(AnimKit, ControlsBlendByNormalisedEffectiveWeight) {
    KitFileHolder arm("arm.gr2");
    ASSERT_TRUE(arm.file) << arm.error;
    auto moveUpper = [](float x) {
        KitAnimation animation;
        animation.duration = 1;
        animation.trackGroups.resize(1);
        KitTransformTrack track;
        track.name = "Upper";
        track.position.dimension = 3;
        track.position.times = {0};
        track.position.values = {x, 1, 0};
        animation.trackGroups[0].transformTracks.push_back(track);
        return animation;
    };
    const KitAnimation left = moveUpper(0), right = moveUpper(4);
    Posed posed(arm.info().models[0]);
    posed.pose(0.5f);
    EXPECT_NEAR(posed.worldOf(1)[12], 0.0f, kTolerance);
    EXPECT_NEAR(posed.worldOf(1)[13], 1.0f, kTolerance);
    KitControl* a = kitPlayControlledAnimation(0, &left, posed.instance);
    KitControl* b = kitPlayControlledAnimation(0, &right, posed.instance);
    kitSetControlWeight(b, 3);
    EXPECT_FLOAT_EQ(kitGetControlEffectiveWeight(b), 3.0f);
    posed.pose(0.5f);
    EXPECT_NEAR(posed.worldOf(1)[12], 3.0f, kTolerance);
    kitSetControlActive(b, false);
    EXPECT_EQ(kitGetControlEffectiveWeight(b), 0.0f);
    posed.pose(0.5f);
    EXPECT_NEAR(posed.worldOf(1)[12], 0.0f, kTolerance);
    kitSetControlActive(b, true);
    kitFreeControl(a);
    posed.pose(0.5f);
    EXPECT_NEAR(posed.worldOf(1)[12], 4.0f, kTolerance);
}

// Loops, speed and completion; controls are iterated in play order and carry
// user data for their creator.
TEST(AnimKit, ControlClocksLoopsAndCompletion) {
    KitFileHolder arm("arm.gr2");
    ASSERT_TRUE(arm.file) << arm.error;
    const KitAnimation& swing = animationNamed(arm.info(), "swing");
    Posed posed(arm.info().models[0]);
    const struct {
        int loops;
        float speed;
        float clock;
        float local;
        bool complete;
    } rows[] = {
        {1, 1, 0.5f, 0.5f, false},   {1, 1, 1.0f, 1.0f, true}, {1, 1, -1, 0, false},     {2, 1, 1.5f, 0.5f, false},
        {2, 1, 1.99f, 0.99f, false}, {2, 1, 2.0f, 1.0f, true}, {2, 1, 7.0f, 1.0f, true}, {0, 1, 5.25f, 0.25f, false},
        {2, 2, 0.75f, 0.5f, false},  {2, 2, 1.0f, 1.0f, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "loops " << row.loops << " speed " << row.speed << " clock " << row.clock);
        KitControl* control = kitPlayControlledAnimation(0, &swing, posed.instance);
        kitSetControlLoopCount(control, row.loops);
        kitSetControlSpeed(control, row.speed);
        kitSetModelClock(posed.instance, row.clock);
        EXPECT_NEAR(kitGetControlClampedLocalClock(control), row.local, 1e-4f);
        EXPECT_EQ(kitControlIsComplete(control), row.complete);
        kitFreeControl(control);
    }
    // Started later on the instance's clock.
    kitSetModelClock(posed.instance, 3);
    KitControl* late = kitPlayControlledAnimation(2.75f, &swing, posed.instance);
    EXPECT_NEAR(kitGetControlClampedLocalClock(late), 0.25f, 1e-5f);
    KitControl* second = kitPlayControlledAnimation(0, &animationNamed(arm.info(), "idle"), posed.instance);
    kitGetControlUserDataArray(second)[1] = &posed;
    std::vector<const KitAnimation*> order;
    for (auto* b = kitModelControlsBegin(posed.instance); b != kitModelControlsEnd(posed.instance);
         b = kitModelControlsNext(b))
        order.push_back(kitGetControlAnimation(kitGetControlFromBinding(b)));
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0]->name, "swing");
    EXPECT_EQ(order[1]->name, "idle");
    EXPECT_EQ(kitGetControlUserDataArray(second)[1], &posed);
    EXPECT_EQ(kitGetControlUserDataArray(second)[0], nullptr);
}

// The deformable vertices as the skinning shader gets them: positions, two weights
// and two binding positions, and a palette of 3×4 rows from the mesh binding.
struct SkinnedVertex {
    float position[3];
    uint16_t weights[2];
    uint16_t indices[2];
};

std::vector<SkinnedVertex> skinnedVertices(const KitMesh* mesh) {
    const KitDataTypeDef type[] = {{KitMemberType::Real32, "Position", 3, 0},
                                   {KitMemberType::NormalUInt16, "BoneWeights", 2, 12},
                                   {KitMemberType::UInt16, "BoneIndices", 2, 16},
                                   {KitMemberType::End, nullptr, 0, 20}};
    std::vector<SkinnedVertex> vertices(size_t(mesh->vertexCount));
    static_assert(sizeof(SkinnedVertex) == 20);
    EXPECT_TRUE(kitCopyMeshVertices(mesh, type, vertices.data()));
    kitNormalizeVertexBoneWeights(mesh->vertexCount, type, vertices.data());
    return vertices;
}

// dot(row, (x, y, z, 1)) per row, weighted, as default.vert's boneTransform does.
void skinAsTheShaderDoes(const float* palette, const SkinnedVertex& v, float out[3]) {
    out[0] = out[1] = out[2] = 0;
    for (int i = 0; i < 2; ++i) {
        const float w = v.weights[i] / 65535.0f;
        const float* rows = palette + 12 * v.indices[i];
        for (int r = 0; r < 3; ++r)
            out[r] += w * (rows[4 * r] * v.position[0] + rows[4 * r + 1] * v.position[1] +
                           rows[4 * r + 2] * v.position[2] + rows[4 * r + 3]);
    }
}

TEST(AnimKit, CompositeBufferLeavesRestPoseVerticesInPlace) {
    KitFileHolder arm("arm.gr2");
    ASSERT_TRUE(arm.file) << arm.error;
    const KitModel& model = arm.info().models[0];
    Posed posed(model);
    posed.pose(0);
    for (const KitMesh* mesh : model.meshBindings) {
        if (kitMeshIsRigid(mesh)) continue;
        SCOPED_TRACE(mesh->name);
        KitMeshBinding* binding = kitNewMeshBinding(mesh, model.skeleton, model.skeleton);
        ASSERT_EQ(kitGetMeshBindingBoneCount(binding), 2);
        float* palette = kitAllocateCompositeBuffer(2, KitCompositeKind::Matrix3x4);
        kitBuildIndexedCompositeBuffer(model.skeleton, posed.world, kitGetMeshBindingToBoneIndices(binding), 2,
                                       palette);
        for (const auto& v : skinnedVertices(mesh)) {
            EXPECT_EQ(v.weights[0] + v.weights[1], 65535);
            float out[3];
            skinAsTheShaderDoes(palette, v, out);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], v.position[k], kTolerance);
        }
        kitFreeCompositeBuffer(palette);
        kitFreeMeshBinding(binding);
    }
}

// Mid-swing, the shader's rows give what the 4×4 composite gives, and the lower
// tube's tip (all Lower) turns 60 degrees about Lower's origin.
TEST(AnimKit, ThreeByFourRowsAgreeWithTheFourByFourComposite) {
    KitFileHolder arm("arm.gr2");
    ASSERT_TRUE(arm.file) << arm.error;
    const KitModel& model = arm.info().models[0];
    Posed posed(model);
    kitPlayControlledAnimation(0, &animationNamed(arm.info(), "swing"), posed.instance);
    posed.pose(0.5f);
    const KitMesh* lower = model.meshBindings[1];
    KitMeshBinding* binding = kitNewMeshBinding(lower, model.skeleton, model.skeleton);
    const int32_t* bones = kitGetMeshBindingToBoneIndices(binding);
    float* palette = kitAllocateCompositeBuffer(2, KitCompositeKind::Matrix3x4);
    kitBuildIndexedCompositeBuffer(model.skeleton, posed.world, bones, 2, palette);
    for (const auto& v : skinnedVertices(lower)) {
        float shader[3], product[3] = {0, 0, 0};
        skinAsTheShaderDoes(palette, v, shader);
        for (int i = 0; i < 2; ++i) {
            float moved[3];
            transformPoint(posed.compositeOf(bones[v.indices[i]]), v.position, moved);
            for (int k = 0; k < 3; ++k) product[k] += v.weights[i] / 65535.0f * moved[k];
        }
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(shader[k], product[k], kTolerance);
        if (v.position[1] == 3.0f) {
            const float c = 0.5f, s = float(std::sin(kPi / 3));
            EXPECT_NEAR(shader[0], v.position[0] * c - 1 * s, kTolerance);
            EXPECT_NEAR(shader[1], 2 + v.position[0] * s + 1 * c, kTolerance);
        }
    }
    // The rebuilt composites equal the pose's own.
    float rebuilt[48];
    kitRebuildCompositeMatrices(model.skeleton, 0, 3, posed.world, rebuilt);
    for (int b = 0; b < 3; ++b) expectMatrixNear(rebuilt + 16 * b, posed.compositeOf(b), "rebuilt");
    float product[16];
    kitMultiply4x4(product, model.skeleton->bones[2].inverseWorld4x4, posed.worldOf(2));
    expectMatrixNear(product, posed.compositeOf(2), "inverse rest, then world");
    kitFreeCompositeBuffer(palette);
    kitFreeMeshBinding(binding);
}

// Copies after their sections are given back fail rather than read freed memory;
// the info tree stays.
TEST(AnimKit, ReleasedSectionsRefuseCopies) {
    KitFileHolder arm("arm.gr2");
    ASSERT_TRUE(arm.file) << arm.error;
    const KitMesh* mesh = arm.info().models[0].meshBindings[0];
    const KitDataTypeDef type[] = {{KitMemberType::Real32, "Position", 3, 0}, {KitMemberType::End, nullptr, 0, 12}};
    std::vector<float> out(size_t(mesh->vertexCount) * 3);
    std::vector<uint16_t> indices(size_t(mesh->indexCount));
    EXPECT_FALSE(kitCopyMeshIndices(mesh, 3, indices.data()));
    kitFreeFileSection(arm.file, kKitSectionDocument);
    EXPECT_TRUE(kitCopyMeshVertices(mesh, type, out.data()));
    for (int section = kKitSectionVertices; section <= kKitSectionIndices; ++section)
        kitFreeFileSection(arm.file, section);
    EXPECT_FALSE(kitCopyMeshVertices(mesh, type, out.data()));
    EXPECT_FALSE(kitCopyMeshIndices(mesh, 2, indices.data()));
    EXPECT_EQ(arm.info().models[0].meshBindings[0]->name, "tube_upper");
}

}  // namespace
}  // namespace engine::anim::kit
