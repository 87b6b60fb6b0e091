// The skeleton loader through the resource manager: what a load keeps, what it
// refuses (and that the manager then asks other loaders), visibility curves, bone
// bindings, and the malformed files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/files/dedaro.h"
#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/files.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/counting_loader.h"
#include "engine/resources/testing/recording_mesh_buffer.h"
#include "engine/world/skeleton/skeleton_resource.h"
#include "engine/world/skeleton/tests/skeleton_fixture.h"

namespace engine {
namespace {

using namespace anim::kit;
using testing::LogCapture;

class SkeletonLoader : public testing::SkeletonFiles {
protected:
    // The loader's own answer, without the manager.
    ResourceLoader::Result offer(const std::string& name) {
        const URI uri("skel://" + name);
        return SkeletonResourceLoader::instance().load(resources, resources.getLookup(), uri, uri, {});
    }
};

TEST_F(SkeletonLoader, TheArmLoadsWithItsSubMeshesAndAnimations) {
    LogCapture log;
    auto arm = load("arm.gr2");
    ASSERT_TRUE(arm) << log.joined();
    EXPECT_TRUE(log.contains(
        "SkeletonResourceLoader::load - Loaded 'skel://arm.gr2', with 3 sub-meshes, 56 vertices, and 180 indices"))
        << log.joined();
    EXPECT_EQ(arm, load("arm.gr2"));
    EXPECT_EQ(arm->getUri(), URI("skel://arm.gr2"));
    EXPECT_EQ(arm->getSourceFile(), URI("skel://arm.gr2"));
    EXPECT_EQ(arm->getBoneCount(), 3);
    // The parsed document is given back at once; the geometry stays until an upload.
    EXPECT_FALSE(kitFileSectionIsLoaded(arm->getKitFile(), kKitSectionDocument));
    EXPECT_TRUE(kitFileSectionIsLoaded(arm->getKitFile(), kKitSectionVertices));

    const auto& subMeshes = arm->getSubMeshes();
    ASSERT_EQ(subMeshes.size(), 3u);
    constexpr uint16_t kNone = SkeletonSubMesh::kNoBone;
    const struct {
        uint16_t bones[4];
        const char* diffuse;
        bool rigid;
    } rows[] = {
        {{0, 1, kNone, kNone}, "arm_diffuse", false},
        {{1, 2, kNone, kNone}, "arm_diffuse", false},
        {{2, kNone, kNone, kNone}, "hand", true},
    };
    for (size_t i = 0; i < subMeshes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(subMeshes[i].index, int(i));
        EXPECT_EQ(subMeshes[i].rigid, rows[i].rigid);
        for (int b = 0; b < 4; ++b) EXPECT_EQ(subMeshes[i].bones[b], rows[i].bones[b]);
        ASSERT_TRUE(subMeshes[i].diffuseTextureName);
        EXPECT_STREQ(subMeshes[i].diffuseTextureName, rows[i].diffuse);
    }
    ASSERT_EQ(arm->getAnimations().size(), 2u);
    const SkeletonAnimation& swing = arm->getAnimations()[0];
    EXPECT_EQ(swing.name, "swing");
    EXPECT_FALSE(swing.rootVisibility);
    ASSERT_EQ(swing.boneVisibility.size(), 3u);
    EXPECT_EQ(swing.boneVisibility[2], &swing.animation->trackGroups[0].vectorTracks[0].curve);
    EXPECT_TRUE(arm->hasVisibilityTracks());
    EXPECT_TRUE(arm->getAnimations()[1].boneVisibility.empty());

    // The rest pose, made once.
    EXPECT_FALSE(arm->getRestPose());
    arm->ensureRestPose(nullptr);
    KitWorldPose* rest = arm->getRestPose();
    ASSERT_TRUE(rest);
    EXPECT_FLOAT_EQ(kitGetWorldPose4x4Array(rest)[2 * 16 + 13], 2.0f);
    arm->ensureRestPose(nullptr);
    EXPECT_EQ(arm->getRestPose(), rest);
}

// The compressed and text forms and a ".glb" name load as the binary one does.
TEST_F(SkeletonLoader, EveryFormAndExtensionLoads) {
    copyToData("arm.gr2", "arm.glb");
    for (const char* name : {"skel://arm.gr2c", "skel://arm.gltf", "data://arm.glb"}) {
        LogCapture log;
        auto arm = SkeletonResource::fastCastShared(resources.load(URI(name), nullptr, true));
        ASSERT_TRUE(arm) << name << "\n" << log.joined();
        EXPECT_EQ(arm->getSubMeshes().size(), 3u);
        EXPECT_TRUE(log.contains("with 3 sub-meshes, 56 vertices, and 180 indices")) << log.joined();
    }
}

// Files the loader does not take: refused with the named message, not handled, so
// the manager offers them to the next loader.
TEST_F(SkeletonLoader, FilesWithoutOneModelSkeletonAndTriangleGroupAreRefused) {
    const struct {
        const char* file;
        const char* message;
    } rows[] = {
        {"two_scenes.gr2", "Granny file 'skel://two_scenes.gr2' contains 2 models and we only support loading 1"},
        {"no_skin.gr2", "Granny file 'skel://no_skin.gr2' contains 0 skeletons and we only support loading 1"},
        {"two_primitives.gr2", "Granny file 'skel://two_primitives.gr2' contains meshes with more than one trigroup"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        LogCapture log;
        auto result = offer(row.file);
        EXPECT_FALSE(result.resource);
        EXPECT_FALSE(result.handled);
        EXPECT_TRUE(log.contains(std::string("SkeletonResourceLoader::load - ERROR - ") + row.message)) << log.joined();
    }
    testing::CountingLoader fallback(testing::CountingLoader::Mode::Unhandled);
    resources.registerExtensionLoader("gr2", &fallback, 60);
    EXPECT_FALSE(load("two_scenes.gr2"));
    EXPECT_EQ(fallback.loads, 1);
}

// Every malformed file: no resource, not handled, one line naming the file and what
// is wrong; no sanitizer report and no allocation past the caps on the way.
TEST_F(SkeletonLoader, MalformedFilesAreRefusedWithAReason) {
    const struct {
        const char* file;
        const char* reason;
    } rows[] = {
        {"random.gr2", "not a skeleton file"},
        {"truncated.gr2", "binary glTF declares"},
        {"bad_magic.gr2", "not a skeleton file"},
        {"chunk_past_end.gr2", "JSON chunk is missing or runs past the end"},
        {"accessor_past_buffer.gr2", "runs past its buffer view"},
        {"joint_past_joints.gr2", "joint index 7 is past the skin's 3 joints"},
        {"nan_weights.gr2", "weights: a value is not a finite number"},
        {"nan_positions.gr2", "positions: a value is not a finite number"},
        {"node_cycle.gr2", "cycle"},
        {"external_buffer.gltf", "refused: buffers must be embedded"},
        {"huge_vertex_count.gr2", "runs past its buffer view"},
        {"joints_300.gr2", "300 joints (1 to 256 are read)"},
        {"size_4gib.gr2c", "declares 4294967295 bytes"},
        {"cut_stream.gr2c", "damaged"},
        {"deep_nesting.gr2", "nests deeper than 64 levels"},
        {"many_mesh_nodes.gr2", "more than 16777216 indices over its mesh nodes"},
        // Refused where the second parent is found, not later as a cycle.
        {"two_parents.gr2", "node 3 has more than one parent"},
        {"short_inverse_binds.gr2", "skin 0 has fewer inverse bind matrices than joints"},
    };
    size_t checked = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        LogCapture log;
        auto result = offer(std::string("bad/") + row.file);
        EXPECT_FALSE(result.resource);
        EXPECT_FALSE(result.handled);
        EXPECT_TRUE(log.contains(std::string("'skel://bad/") + row.file + "' is not a readable skeleton file"))
            << log.joined();
        EXPECT_TRUE(log.contains(row.reason)) << log.joined();
        ++checked;
    }
    // Every generated bad file has a row.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testing::skeletonFixture("bad"))) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, checked);
    // A missing file is just not there.
    auto missing = offer("nothing_here.gr2");
    EXPECT_FALSE(missing.resource);
    EXPECT_FALSE(missing.handled);
}

// Only "<stem>_visibility" with a stem longer than nothing counts: the root curve
// and Lower's curve are kept; "_visibility" and an unknown stem are ignored.
TEST_F(SkeletonLoader, VisibilityTracksOfTheRootAndOfBones) {
    auto file = load("visibility.gr2");
    ASSERT_TRUE(file);
    const SkeletonAnimation& swing = file->getAnimations()[0];
    const auto& tracks = swing.animation->trackGroups[0].vectorTracks;
    ASSERT_EQ(tracks.size(), 4u);
    ASSERT_TRUE(swing.rootVisibility);
    EXPECT_EQ(swing.rootVisibility, &tracks[1].curve);
    float value = 0;
    kitEvaluateCurve(1, swing.rootVisibility, 1.0f, &value);
    EXPECT_FLOAT_EQ(value, 0.5f);
    ASSERT_EQ(swing.boneVisibility.size(), 3u);
    EXPECT_EQ(swing.boneVisibility[0], nullptr);
    EXPECT_EQ(swing.boneVisibility[1], nullptr);
    EXPECT_EQ(swing.boneVisibility[2], &tracks[0].curve);
    // "Lower_visibility" steps from 1 to 0 at 0.8 s.
    kitEvaluateCurve(1, swing.boneVisibility[2], 0.79f, &value);
    EXPECT_FLOAT_EQ(value, 1.0f);
    kitEvaluateCurve(1, swing.boneVisibility[2], 0.8f, &value);
    EXPECT_FLOAT_EQ(value, 0.0f);
}

// A mesh bound to five bones records the first four; its binding maps all five.
TEST_F(SkeletonLoader, FiveBoneBindingsRecordFour) {
    auto file = load("five_joints.gr2");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->getSubMeshes().size(), 1u);
    const SkeletonSubMesh& strip = file->getSubMeshes()[0];
    for (int b = 0; b < 4; ++b) EXPECT_EQ(strip.bones[b], b);
    ASSERT_EQ(kitGetMeshBindingBoneCount(strip.binding), 5);
    EXPECT_EQ(kitGetMeshBindingToBoneIndices(strip.binding)[4], 4);
}

// A binding name the skeleton lacks: the Part's warning per name, the no-bone marker
// recorded, but the sub-mesh follows bone 0 and its binding indexes bone 0, never the
// marker; one line per file says so.
TEST_F(SkeletonLoader, BindingsToUnknownBonesFollowBoneZero) {
    const auto bytes = testing::readSkeletonFixture("arm.gr2");
    KitFile* file = kitReadFileFromMemory(bytes.size(), bytes.data());
    ASSERT_TRUE(file);
    KitFileInfo* info = kitGetFileInfo(file);
    info->meshes[1].boneBindings[1].boneName = "Elbow";
    info->meshes[2].boneBindings[0].boneName = "Wrist";
    LogCapture log;
    SkeletonLoadStatistics statistics;
    auto resource = SkeletonResourceLoader::build(file, URI("memory://arm"), "memory://arm", statistics);
    ASSERT_TRUE(resource);
    EXPECT_TRUE(
        log.contains("SkeletonResourceLoader::load - WARNING - Granny file 'memory://arm' mesh 'tube_lower' "
                     "references a bone named 'Elbow' but it does not exist"))
        << log.joined();
    EXPECT_TRUE(log.contains("mesh 'hand' references a bone named 'Wrist' but it does not exist"));
    EXPECT_EQ(log.count("they follow bone 0"), 1u) << log.joined();
    const auto& subMeshes = resource->getSubMeshes();
    EXPECT_EQ(subMeshes[1].bones[0], 1);
    EXPECT_EQ(subMeshes[1].bones[1], SkeletonSubMesh::kNoBone);
    EXPECT_EQ(subMeshes[2].bones[0], SkeletonSubMesh::kNoBone);
    EXPECT_EQ(subMeshes[2].firstBone(), 0);
    EXPECT_EQ(subMeshes[0].firstBone(), 0);
    EXPECT_EQ(subMeshes[1].firstBone(), 1);
    EXPECT_EQ(kitGetMeshBindingToBoneIndices(subMeshes[1].binding)[1], 0);
    EXPECT_EQ(kitGetMeshBindingToBoneIndices(subMeshes[2].binding)[0], 0);
    EXPECT_EQ(statistics.subMeshes, 3);
}

using SkeletonIndexBound = SkeletonLoader;

// 200 nodes listing one mesh of 99,999 indices: refused by the count before any
// index is copied, with one line naming the file and the cap.
TEST_F(SkeletonIndexBound, AFileWhoseMeshNodesListTooManyIndicesIsRefused) {
    LogCapture log;
    auto result = offer("bad/many_mesh_nodes.gr2");
    EXPECT_FALSE(result.resource);
    EXPECT_FALSE(result.handled);
    EXPECT_EQ(log.count("'skel://bad/many_mesh_nodes.gr2' is not a readable skeleton file: more than 16777216 "
                        "indices over its mesh nodes"),
              1u)
        << log.joined();
    // The kit alone says the same.
    const auto bytes = testing::readSkeletonFixture("bad/many_mesh_nodes.gr2");
    std::string why;
    EXPECT_EQ(kitReadFileFromMemory(bytes.size(), bytes.data(), &why), nullptr);
    EXPECT_EQ(why, "more than " + std::to_string(kKitMaxIndices) + " indices over its mesh nodes");
}

// Under the cap, every node that lists the mesh gets its own copy of the indices,
// one after another in the file's index array.
TEST_F(SkeletonIndexBound, AMeshListedByManyNodesIsCopiedOncePerNode) {
    testing::KitFileHolder shared("shared_mesh.gr2");
    ASSERT_TRUE(shared.file) << shared.error;
    const KitModel& model = shared.info().models[0];
    ASSERT_EQ(model.meshBindings.size(), 41u);
    uint32_t next = 0;
    int copies = 0;
    std::vector<uint32_t> indices(3000);
    for (const KitMesh* mesh : model.meshBindings) {
        ASSERT_EQ(mesh->firstIndex, next) << mesh->name;
        next += uint32_t(mesh->indexCount);
        if (mesh->indexCount != 3000) continue;
        ++copies;
        ASSERT_TRUE(kitCopyMeshIndices(mesh, 4, indices.data()));
        for (uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(indices[i], i % 3) << mesh->name;
    }
    EXPECT_EQ(copies, 40);
}

// The sample bundle's engine database carries the arm under the "engine" scheme.
TEST_F(SkeletonLoader, TheSampleBundleShipsTheArm) {
    Dedaro& dedaro = Dedaro::get();
    dedaro.initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates,
                      std::make_shared<TypeResolver>(std::vector<std::string>{"iphone"}));
    auto db = DirectoryDedaroDb::create(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/engine_sd.dedarodb");
    ASSERT_TRUE(db);
    ASSERT_TRUE(dedaro.mount(db));
    Files::Manifest manifest;
    manifest.addScheme({"engine", std::nullopt, "r", false, {}});
    Files::instance().applyManifest(manifest);
    auto arm = SkeletonResource::fastCastShared(resources.load(URI("engine://skeletons/arm.gr2"), nullptr, true));
    ASSERT_TRUE(arm);
    EXPECT_EQ(arm->getSubMeshes().size(), 3u);
    EXPECT_EQ(arm->getAnimations().size(), 2u);
}

TEST_F(SkeletonLoader, RegisteredForItsExtensionsAtPriorityFifty) {
    for (const char* extension : {"gr2", "gr2c", "glb", "gltf"}) {
        SCOPED_TRACE(extension);
        const auto& list = resources.getExtensionLoaders(extension);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].loader, &SkeletonResourceLoader::instance());
        EXPECT_EQ(list[0].priority, 50);
    }
    auto& metadata = casting::class_info_metadata::instance();
    for (const char* name : {"engine::BasicSkeletonInstance", "engine::BasicSkeletonActor",
                             "engine::BasicSkeletonMeshWithVisibilityActor", "engine::BasicSkeletonAnimationAction"})
        EXPECT_TRUE(metadata.getByName(name)) << name;
    EXPECT_TRUE(metadata.getByName("engine::BasicSkeletonMeshWithVisibilityActor")
                    ->isKindOf(*metadata.getByName("engine::BasicSkeletonMeshActor")));
}

}  // namespace
}  // namespace engine
