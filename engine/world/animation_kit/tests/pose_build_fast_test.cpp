// A pose sampled over a run of bones (control by control, with remembered keys
// and slerps four at a time) equals the pose sampled bone by bone through the
// sparse sampler, to the bit, over clips, blends, loops, clip ends and bones no
// control moves; the world and composite matrices equal the chain of the kit's
// own matrix helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "engine/world/animation_kit/animation_kit.h"
#include "engine/world/animation_kit/tests/animation_kit_fixture.h"

namespace engine::anim::kit {
namespace {

using testing::KitFileHolder;

constexpr double kPi = 3.14159265358979323846;

// Builds a unit quaternion, x y z w, for a turn about Z. The half angle in radians is degrees * pi
// / 360, so 100 degrees gives z = sin 50° = 0.766 and w = cos 50° = 0.643. A sign of -1 negates
// all of it: the same rotation, but on the opposite hemisphere, which a slerp has to notice.
void aboutZ(double degrees, double sign, float* q) {
    const double half = degrees * kPi / 360;
    q[0] = q[1] = 0;
    q[2] = float(sign * std::sin(half));
    q[3] = float(sign * std::cos(half));
}

// Keys far and near enough for every branch of the slerp (the short series, the
// long one, acos; keys on opposite hemispheres; equal keys), step and cubic
// curves, positions and scales, four keys so that samples move between spans;
// every fifth bone has no track.
KitAnimation mixedAnimation(const KitSkeleton& skeleton) {
    // Picked by b % 8, so neighbouring bones take different slerp branches at the same moment. The
    // 0 makes all four keys the same rotation.
    static const double kAngles[] = {3, 20, 50, 100, 150, 179, 0, 35};
    KitAnimation animation;
    animation.name = "mixed";
    animation.duration = 1;
    animation.trackGroups.resize(1);
    for (size_t b = 0; b < skeleton.bones.size(); ++b) {
        // Bones 4, 9, 14 and so on get no track, which leaves gaps inside a run that a sampler has
        // to fill from somewhere other than a curve.
        if (b % 5 == 4) continue;
        KitTransformTrack track;
        track.name = skeleton.bones[b].name;
        KitCurve& rotation = track.orientation;
        rotation.dimension = 4;
        rotation.rotation = true;
        // Bone 10 is the first with a step curve, then 21, 32 and so on. They sit between linear
        // ones, so a run mixes curves that need a slerp with curves that need none.
        rotation.interpolation = b % 11 == 10 ? KitInterpolation::Step : KitInterpolation::Linear;
        rotation.times = {0, 0.25f, 0.5f, 1};
        const double angle = kAngles[b % std::size(kAngles)];
        // Bones 1, 7, 10 and so on get keys 1 and 3 negated while keys 0 and 2 stay positive, so
        // every span of such a curve joins keys of opposite sign.
        const double sign = b % 3 == 1 ? -1 : 1;
        rotation.values.resize(16);
        aboutZ(0, 1, &rotation.values[0]);
        aboutZ(angle, sign, &rotation.values[4]);
        aboutZ(angle * 0.5, 1, &rotation.values[8]);
        // Turning from half the angle to minus the angle covers 1.5 times the angle. At 150
        // degrees that is 225, and the dot product of keys 2 and 3 is cos 112.5° = -0.38: large
        // angles reach the opposite hemisphere even with sign 1.
        aboutZ(-angle, sign, &rotation.values[12]);
        if (b % 4 == 0) {
            track.position.dimension = 3;
            track.position.interpolation = KitInterpolation::CubicSpline;
            // The last position key is at 0.5 while the clip lasts 1, so samples in the second
            // half lie past the curve's end.
            track.position.times = {0, 0.5f};
            // A cubic key takes three vectors of three floats, so the two keys need 18 values. A
            // key added to the times needs nine more here.
            track.position.values = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1.5f, 0, 2, 0, 0};
        }
        if (b % 6 == 1) {
            track.scale.dimension = 3;
            // Starts after 0 and ends before 1, so samples fall before the first key as well as
            // after the last one.
            track.scale.times = {0.2f, 0.7f};
            track.scale.values = {1, 1, 1, 2, 0.5f, 1};
        }
        animation.trackGroups[0].transformTracks.push_back(track);
    }
    return animation;
}

// One control of a row. The test passes start to kitPlayControlledAnimation and sets the other
// values on the control it returns.
struct Play {
    // "mixed" for the animation made above, else the file's animation of the name.
    const char* animation;
    float start;
    // Relative to the other controls' weights, not a share of 1: weights 1 and 3 blend 1:3.
    float weight;
    float speed;
    // 0 loops without end; 1 plays the clip once and then holds its end.
    int loops;
    bool active;
};

// Returns the first animation of that name, or null, which the callers assert on. The pointer
// leads into info, so it is good only while the file holder lives.
const KitAnimation* findAnimation(const KitFileInfo& info, const std::string& name) {
    for (const auto& animation : info.animations)
        if (animation.name == name) return &animation;
    return nullptr;
}

// Lists each component that differs, so an empty string means equal poses. The test is a plain !=
// without tolerance: the last digit counts, 0 and -0 pass as equal, and a NaN is reported even
// against a NaN.
std::string differences(const KitLocalPose* actual, const KitLocalPose* expected, int bones) {
    std::ostringstream out;
    for (int b = 0; b < bones; ++b) {
        // The getter takes a pose that is not const, hence the cast; the transforms are only read
        // here.
        const KitTransform& a = *kitGetLocalPoseTransform(const_cast<KitLocalPose*>(actual), b);
        const KitTransform& e = *kitGetLocalPoseTransform(const_cast<KitLocalPose*>(expected), b);
        for (int k = 0; k < 3; ++k) {
            if (a.position[k] != e.position[k]) out << " bone " << b << " position " << k;
            if (a.scale[k] != e.scale[k]) out << " bone " << b << " scale " << k;
        }
        for (int k = 0; k < 4; ++k)
            if (a.orientation[k] != e.orientation[k])
                out << " bone " << b << " orientation " << k << " " << a.orientation[k] << " != " << e.orientation[k];
    }
    return out.str();
}

// Writes one recognisable value into every component, so that a bone a sampler leaves alone can be
// told from one it wrote.
void fill(KitLocalPose* pose, int bones, float value) {
    for (int b = 0; b < bones; ++b) {
        KitTransform& t = *kitGetLocalPoseTransform(pose, b);
        for (float& v : t.position) v = value;
        for (float& v : t.orientation) v = value;
        for (float& v : t.scale) v = value;
    }
}

// Each row plays its controls on one instance, then steps the clock through all the times and
// samples twice at each, once as a run and once from a list of the same bone indices. Both calls
// see the same controls and clock, so any difference comes from the sampling path.
TEST(PoseBuildFast, RunSamplerMatchesTheBoneByBoneSampler) {
    const struct {
        const char* name;
        const char* file;
        std::vector<Play> plays;
        // May be negative, and first + count may pass the last bone: -3 with 7 asks for bones -3
        // to 3, and 60 with 100 for bones 60 to 159.
        int first;
        int count;  // -1: every bone
    } rows[] = {
        {"one clip looping", "arm.gr2", {{"swing", 0, 1, 1, 0, true}}, 0, -1},
        {"one clip held at its end", "arm.gr2", {{"swing", 0.2f, 1, 1, 1, true}}, 0, -1},
        {"two clips blended 1:3", "arm.gr2", {{"swing", 0, 1, 1, 0, true}, {"idle", 0.1f, 3, 1, 0, true}}, 0, -1},
        {"no control: the rest pose", "arm.gr2", {}, 0, -1},
        {"an inactive control only", "arm.gr2", {{"swing", 0, 1, 1, 0, false}}, 0, -1},
        {"every slerp branch", "chain64.gr2", {{"mixed", 0, 1, 1, 0, true}}, 0, -1},
        {"a run inside the skeleton", "chain64.gr2", {{"mixed", 0, 1, 1, 0, true}}, 10, 23},
        {"a run past the skeleton's end", "chain64.gr2", {{"wave", 0, 1, 1, 0, true}}, 60, 100},
        {"a run before the first bone", "chain64.gr2", {{"mixed", 0, 1, 1, 0, true}}, -3, 7},
        {"blend of three, one inactive, one faster",
         "chain64.gr2",
         {{"mixed", 0, 0.4f, 1, 0, true}, {"wave", 0.3f, 0.6f, 1.5f, 0, true}, {"mixed", 0, 5, 1, 0, false}},
         0,
         -1},
        {"played backwards", "chain64.gr2", {{"mixed", 0, 1, -1, 0, true}}, 0, -1},
        {"ten controls",
         "chain64.gr2",
         {{"mixed", 0, 1, 1, 0, true},
          {"wave", 0.1f, 2, 1, 0, true},
          {"mixed", 0.2f, 1, 0.5f, 2, true},
          {"wave", 0.3f, 0.5f, 1, 0, true},
          {"mixed", 0.4f, 1, 2, 0, true},
          {"wave", 0.5f, 1, 1, 1, true},
          {"mixed", 0.6f, 3, 1, 0, true},
          {"wave", 0.7f, 1, 1, 0, true},
          {"mixed", 0.8f, 1, 1, 0, true},
          {"wave", 0.9f, 0.25f, 1, 0, true}},
         0,
         -1},
    };
    // Forward within a span, onto a key, back, to the clip's end, past it (a loop
    // or the held end), before the start, and far on.
    const float times[] = {0, 0.1f, 0.25f, 0.3f, 0.9f, 0.6f, 1.0f, 1.4f, 0.05f, 3.7f, -0.5f, 1.25f, 0.26f};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        KitFileHolder file(row.file);
        ASSERT_TRUE(file.file) << file.error;
        const KitModel& model = file.info().models[0];
        // Declared before the instance and alive until the row ends, after kitFreeModelInstance,
        // because the controls are given its address.
        const KitAnimation mixed = mixedAnimation(*model.skeleton);
        const int bones = int(model.skeleton->bones.size());
        KitModelInstance* instance = kitInstantiateModel(&model);
        for (const Play& play : row.plays) {
            const KitAnimation* animation =
                std::string(play.animation) == "mixed" ? &mixed : findAnimation(file.info(), play.animation);
            ASSERT_NE(animation, nullptr) << play.animation;
            KitControl* control = kitPlayControlledAnimation(play.start, animation, instance);
            kitSetControlWeight(control, play.weight);
            kitSetControlSpeed(control, play.speed);
            kitSetControlLoopCount(control, play.loops);
            kitSetControlActive(control, play.active);
        }
        const int count = row.count < 0 ? bones : row.count;
        std::vector<int32_t> list;
        // The same bones as the run, one by one: first 10 and count 23 give 10 to 32. Indices
        // outside the skeleton stay in the list, so both samplers have to cope with them.
        for (int i = 0; i < count; ++i) list.push_back(row.first + i);
        // Both poses have room for the skeleton's bones only. An index such as -3 has no slot, so
        // a sampler must skip it, not write it.
        KitLocalPose* run = kitNewLocalPose(bones);
        KitLocalPose* plain = kitNewLocalPose(bones);
        // One instance serves all the times. A key remembered from the last sample is thus tried
        // against a clock that moves on, jumps back or wraps: 1.4 on a looping clip of length 1
        // means 0.4, and 0.05 comes next. A new instance per time would not test that.
        for (const float t : times) {
            SCOPED_TRACE(t);
            kitSetModelClock(instance, t);
            // Bones outside the run keep what they held.
            fill(run, bones, 7);
            // The same 7 as in the other pose: a bone written by only one of the samplers then
            // shows up as a difference.
            fill(plain, bones, 7);
            kitSampleModelAnimations(instance, row.first, count, run);
            kitSampleModelAnimationsSparse(instance, list.data(), count, plain);
            // Compares all bones, not just the run, so a write outside the run fails too.
            EXPECT_EQ(differences(run, plain, bones), "");
        }
        kitFreeLocalPose(run);
        kitFreeLocalPose(plain);
        kitFreeModelInstance(instance);
    }
}

// The world matrix of each bone is its local matrix, then its parent frame, then
// its parent's world matrix (a root: the offset); the composite is the inverse
// rest matrix, then the world matrix. Computed here with kitMultiply4x4.
TEST(PoseBuildFast, WorldAndCompositeMatricesMatchTheMatrixChain) {
    float moved[16];
    {
        // The middle group is a quaternion, a turn of 45 degrees about Y (sine and cosine of 22.5
        // degrees). The uneven values around it make a wrong order of multiplication visible.
        const KitTransform offset{{3, -1, 0.5f}, {0, 0.38268343f, 0, 0.92387953f}, {2, 2, 0.5f}};
        kitTransformToMatrix(offset, moved);
    }
    const struct {
        const char* file;
        const char* animation;
        // Null means no offset: the chain then ends at the root's own matrix.
        const float* offset;
        int count;  // -1: every bone
        // The root placed under a node that is not a bone: this frame comes first.
        bool parentFrame;
    } rows[] = {
        {"arm.gr2", "swing", nullptr, -1, false},   {"arm.gr2", "swing", moved, -1, false},
        {"arm.gr2", "swing", moved, -1, true},      {"chain64.gr2", "wave", moved, -1, false},
        {"chain64.gr2", "wave", nullptr, 40, true}, {"five_joints.gr2", nullptr, moved, -1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.file << (row.offset ? " with offset" : "") << " " << row.count
                                          << (row.parentFrame ? " with a parent frame" : ""));
        KitFileHolder file(row.file);
        ASSERT_TRUE(file.file) << file.error;
        if (row.parentFrame) {
            // Changes the loaded skeleton in place, before the model is instantiated. It counts on
            // skeleton 0 being the one model 0 uses and on bone 0 being its root.
            KitBone& root = file.info().skeletons[0].bones[0];
            const KitTransform frame{{0.5f, 2, -1}, {0.2588190f, 0, 0, 0.9659258f}, {1, 3, 1}};
            kitTransformToMatrix(frame, root.parentFrame4x4);
            // The frame is applied only when this flag is set; filling the matrix alone would
            // change nothing in the expected chain below.
            root.hasParentFrame = true;
        }
        const KitModel& model = file.info().models[0];
        const KitSkeleton& skeleton = *model.skeleton;
        const int bones = int(skeleton.bones.size());
        const int count = row.count < 0 ? bones : row.count;
        KitModelInstance* instance = kitInstantiateModel(&model);
        if (row.animation) {
            const KitAnimation* animation = findAnimation(file.info(), row.animation);
            ASSERT_NE(animation, nullptr);
            kitSetControlLoopCount(kitPlayControlledAnimation(0, animation, instance), 0);
        }
        KitLocalPose* local = kitNewLocalPose(bones);
        // Kept for all three times, so the bones past the count must still hold their first
        // identity after repeated builds.
        KitWorldPose* world = kitNewWorldPose(bones);
        for (const float t : {0.0f, 0.3f, 0.77f}) {
            SCOPED_TRACE(t);
            kitSetModelClock(instance, t);
            // Samples every bone even when the count is 40; only the build that follows is cut
            // short.
            kitSampleModelAnimations(instance, 0, bones, local);
            kitBuildWorldPose(&skeleton, count, local, row.offset, world);
            std::vector<float> expected(size_t(bones) * 16);
            // Limits the output: once five mismatches are recorded, no more elements are compared
            // at this time.
            int wrong = 0;
            for (int b = 0; b < bones; ++b) {
                const KitBone& bone = skeleton.bones[size_t(b)];
                float* m = &expected[size_t(b) * 16];
                float composite[16];
                if (b < count) {
                    kitTransformToMatrix(*kitGetLocalPoseTransform(local, b), m);
                    if (bone.hasParentFrame) kitMultiply4x4(m, m, bone.parentFrame4x4);
                    // Reads the parent's finished matrix from the same array, so this works only
                    // if every parent stands before its children in the skeleton.
                    if (bone.parentIndex >= 0)
                        kitMultiply4x4(m, m, &expected[size_t(bone.parentIndex) * 16]);
                    else if (row.offset)
                        kitMultiply4x4(m, m, row.offset);
                    kitMultiply4x4(composite, bone.inverseWorld4x4, m);
                } else {
                    // Beyond the count: the identity the new pose started with.
                    kitIdentity4x4(m);
                    kitIdentity4x4(composite);
                }
                const float* actualWorld = kitGetWorldPose4x4Array(world) + 16 * b;
                const float* actualComposite = kitGetWorldPoseComposite4x4Array(world) + 16 * b;
                for (int k = 0; k < 16 && wrong < 5; ++k) {
                    // Exact equality, although floats round: the build has to do the same
                    // multiplications in the same order as the chain above. Grouping the products
                    // differently could change the last bits and fail here.
                    if (actualWorld[k] != m[k]) {
                        ADD_FAILURE() << "bone " << b << " world " << k << ": " << actualWorld[k] << " != " << m[k];
                        ++wrong;
                    }
                    if (actualComposite[k] != composite[k]) {
                        ADD_FAILURE() << "bone " << b << " composite " << k << ": " << actualComposite[k]
                                      << " != " << composite[k];
                        ++wrong;
                    }
                }
            }
        }
        kitFreeLocalPose(local);
        kitFreeWorldPose(world);
        kitFreeModelInstance(instance);
    }
}

// Four slerps share one batch; whatever mix of branches the lanes take, each gives
// what kitEvaluateCurve gives for that curve alone, also for a last, partial batch.
TEST(PoseBuildFast, SlerpsInOneBatchEachMatchTheCurveAlone) {
    KitFileHolder file("chain20.gr2");
    ASSERT_TRUE(file.file) << file.error;
    const KitModel& model = file.info().models[0];
    // With 20 bones this makes 16 tracks, as bones 4, 9, 14 and 19 get none. Bone 10 is a step
    // curve, which leaves 15 linear ones: three batches of four and a partial one of three.
    const KitAnimation mixed = mixedAnimation(*model.skeleton);
    const int bones = int(model.skeleton->bones.size());
    KitModelInstance* instance = kitInstantiateModel(&model);
    kitSetControlLoopCount(kitPlayControlledAnimation(0, &mixed, instance), 0);
    KitLocalPose* local = kitNewLocalPose(bones);
    // All below the clip's length of 1, and the control starts at 0, so the clock can be passed to
    // kitEvaluateCurve as the curve's time. The values fall in all three spans between the keys.
    for (const float t : {0.05f, 0.2f, 0.4f, 0.75f, 0.999f}) {
        kitSetModelClock(instance, t);
        kitSampleModelAnimations(instance, 0, bones, local);
        // Goes over the tracks, not the bones: a bone without a track has no curve to compare
        // with.
        for (const KitTransformTrack& track : mixed.trackGroups[0].transformTracks) {
            int bone = -1;
            // Tracks carry only a name, and bones without a track make the two orders drift apart,
            // so the bone's index has to be looked up.
            ASSERT_TRUE(kitFindBoneByName(model.skeleton, track.name.c_str(), &bone));
            float expected[4];
            kitEvaluateCurve(4, &track.orientation, t, expected);
            const float* actual = kitGetLocalPoseTransform(local, bone)->orientation;
            for (int k = 0; k < 4; ++k) EXPECT_EQ(actual[k], expected[k]) << "bone " << bone << " at " << t;
        }
    }
    kitFreeLocalPose(local);
    kitFreeModelInstance(instance);
}

}  // namespace
}  // namespace engine::anim::kit
