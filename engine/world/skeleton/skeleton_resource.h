#pragma once
// Skeleton files as resources. A SkeletonResource keeps the kit file of one skinned
// model: its sub-meshes (one per mesh, with the bones it follows and its diffuse
// texture name), its animations (with the visibility curves of the root and of
// bones) and, once asked for, the rest pose. GPU data is made per vertex layout: a
// SkeletonMeshSource holds one vertex and one index buffer for the rigid
// sub-meshes and one pair for the deformable ones, and hands out one mesh proxy per
// sub-mesh, drawing its range of its kind's buffers. Sources and proxies are
// cached by weak pointer: equal requests share GPU data while anyone holds it.
//
// The resource keeps the file's info tree for its life; the parsed document is
// given back right after loading, and geometry is read again from the source file
// whenever a mesh source is filled, so that it need not stay in memory.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resource.h"
#include "engine/resources/vertex_description.h"
#include "engine/world/animation_kit/animation_kit.h"

namespace engine {

class SkeletonMeshSource;
class SkeletonMeshResource;

struct SkeletonAnimation {
    std::string name;
    const anim::kit::KitAnimation* animation = nullptr;
    // Indexed by bone; empty until a bone curve is found, then sized to the bone count.
    std::vector<const anim::kit::KitCurve*> boneVisibility;
    const anim::kit::KitCurve* rootVisibility = nullptr;
};

struct SkeletonSubMesh {
    // Outside every bone index: a skeleton may have kKitMaxBones (256) bones, so a
    // byte's 0xFF would be its last bone.
    static constexpr uint16_t kNoBone = 0xFFFF;

    const anim::kit::KitMesh* mesh = nullptr;
    // Model skeleton to the same skeleton.
    anim::kit::KitMeshBinding* binding = nullptr;
    // Skeleton bones of the mesh's first four bone bindings; kNoBone where none.
    uint16_t bones[4] = {kNoBone, kNoBone, kNoBone, kNoBone};
    // The material name of the first "Diffuse Color" map, or null.
    const char* diffuseTextureName = nullptr;
    int index = 0;
    bool rigid = false;

    // The bone that places, bounds and shows the sub-mesh: a sub-mesh bound to no
    // bone of the skeleton (no binding, or a name the skeleton lacks) follows bone 0,
    // so that nothing indexes matrices with kNoBone.
    int firstBone() const { return bones[0] == kNoBone ? 0 : bones[0]; }
};
static_assert(SkeletonSubMesh::kNoBone >= anim::kit::kKitMaxBones, "the marker is no bone's index");

// Sub-mesh count, vertex count and index count of a load, for its log line.
struct SkeletonLoadStatistics {
    int subMeshes = 0;
    int vertices = 0;
    int indices = 0;
};

class SkeletonResource : public Resource {
    ENGINE_CLASS(SkeletonResource)
public:
    struct MeshSourceEntry {
        VertexDescription layout;
        std::weak_ptr<SkeletonMeshSource> source;
    };

    SkeletonResource(ResourceLoader* loader, const URI& uri);
    ~SkeletonResource() override;

    // The source for that layout, built on first request. Equal layouts (stride and
    // element sizes, offsets and types; counts aside) share one while it is alive.
    std::shared_ptr<SkeletonMeshSource> getMeshSource(const VertexDescription& layout);
    // Makes the rest pose when it is missing, sampling into `scratch` when it holds
    // enough bones.
    void ensureRestPose(anim::kit::KitLocalPose* scratch);
    bool hasVisibilityTracks() const;

    const anim::kit::KitModel* getModel() const { return m_model; }
    anim::kit::KitFile* getKitFile() const { return m_kitFile; }
    const anim::kit::KitFileInfo* getKitFileInfo() const { return m_fileInfo; }
    const std::vector<SkeletonSubMesh>& getSubMeshes() const { return m_subMeshes; }
    const std::vector<SkeletonAnimation>& getAnimations() const { return m_animations; }
    anim::kit::KitWorldPose* getRestPose() const { return m_restPose; }
    int getBoneCount() const;
    const std::optional<URI>& getSourceFile() const { return m_sourceFile; }
    const std::vector<MeshSourceEntry>& getMeshSources() const { return m_meshSources; }

    bool releaseGeometryAfterUpload = true;

    // Fills `source` for `layout` from the file again (after a context loss); false,
    // with every range emptied, when the file cannot be read.
    bool refill(SkeletonMeshSource& source, const VertexDescription& layout);

private:
    friend class SkeletonResourceLoader;

    // Reads the source file into a temporary kit file; null with a log line when it
    // cannot be read.
    anim::kit::KitFile* readSourceFile() const;

    std::optional<URI> m_sourceFile;
    anim::kit::KitFile* m_kitFile = nullptr;
    anim::kit::KitFileInfo* m_fileInfo = nullptr;
    const anim::kit::KitModel* m_model = nullptr;
    bool m_geometryReleased = true;
    std::vector<MeshSourceEntry> m_meshSources;
    std::vector<SkeletonAnimation> m_animations;
    std::vector<SkeletonSubMesh> m_subMeshes;
    anim::kit::KitWorldPose* m_restPose = nullptr;
};

struct SubMeshRange {
    AABB<float> bounds;
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    std::weak_ptr<SkeletonMeshResource> proxy;
};

class SkeletonMeshSource : public Resource {
    ENGINE_CLASS(SkeletonMeshSource)
public:
    // The buffers, width and layout of one kind of sub-mesh.
    struct Kind {
        HardwareMeshBuffer* vertexBuffer = nullptr;
        HardwareMeshBuffer* indexBuffer = nullptr;
        uint32_t indexWidth = 0;
        VertexDescription layout;
    };

    SkeletonMeshSource(ResourceLoader* loader, SkeletonResource* resource);

    // The sub-mesh's proxy, made on first request; null for a sub-mesh the source
    // has no range for (a layout without a kit type, or an unreadable file).
    std::shared_ptr<SkeletonMeshResource> getMesh(int index);
    // Uploads every sub-mesh of `file` into this source's buffers for `layout`.
    // False when nothing could be filled (the ranges are then empty).
    bool fill(const VertexDescription& layout, anim::kit::KitFile* file);

    SkeletonResource* getResource() const { return m_resource; }
    const std::vector<SubMeshRange>& getRanges() const { return m_ranges; }
    const Kind& getRigid() const { return m_rigid; }
    const Kind& getDeformable() const { return m_deformable; }

private:
    bool fillKind(Kind& kind, const std::vector<int>& subMeshes, const std::vector<const anim::kit::KitMesh*>& meshes,
                  const VertexDescription& layout, const anim::kit::KitDataTypeDef* type);

    SkeletonResource* m_resource;
    std::vector<SubMeshRange> m_ranges;
    Kind m_rigid;
    Kind m_deformable;
};

class SkeletonMeshResource : public MeshResource {
    ENGINE_CLASS(SkeletonMeshResource)
public:
    SkeletonMeshResource(ResourceLoader* loader, SkeletonMeshSource* source, int subMeshIndex, bool rigid);

    void bind(RenderBatch& batch) override;
    void draw(RenderBatch& batch) override;
    std::optional<AABB<float>> getBounds() const override;

    const SkeletonSubMesh* getSubMesh() const { return m_subMesh; }
    const SubMeshRange* getRange() const { return m_range; }
    SkeletonMeshSource* getMeshSource() const { return m_meshSource; }
    int getSubMeshIndex() const { return m_subMeshIndex; }

protected:
    const SkeletonMeshSource::Kind& kind() const;

    SkeletonMeshSource* m_meshSource;
    int m_subMeshIndex;
    bool m_rigid;
    const SkeletonSubMesh* m_subMesh = nullptr;
    const SubMeshRange* m_range = nullptr;
};

class RigidSkeletalMeshProxy : public SkeletonMeshResource {
    ENGINE_CLASS(RigidSkeletalMeshProxy)
public:
    RigidSkeletalMeshProxy(ResourceLoader* loader, SkeletonMeshSource* source, int subMeshIndex)
        : SkeletonMeshResource(loader, source, subMeshIndex, true) {}
};

class DeformableSkeletalMeshProxy : public SkeletonMeshResource {
    ENGINE_CLASS(DeformableSkeletalMeshProxy)
public:
    DeformableSkeletalMeshProxy(ResourceLoader* loader, SkeletonMeshSource* source, int subMeshIndex)
        : SkeletonMeshResource(loader, source, subMeshIndex, false) {}
};

// Loads "gr2", "gr2c", "glb" and "gltf" files.
class SkeletonResourceLoader : public ResourceLoader {
    ENGINE_CLASS(SkeletonResourceLoader)
public:
    static SkeletonResourceLoader& instance();

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
    std::shared_ptr<Resource> getExisting(Resources& resources, const Lookup& lookup,
                                          const std::shared_ptr<Resource>& existing) override;
    void suspend(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;
    void resume(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;

    // The resource of a kit file, which it then owns; null (the file freed) when the
    // file holds no single model and skeleton or a mesh with several triangle
    // groups. `fileName` names the file in the log.
    static std::shared_ptr<SkeletonResource> build(anim::kit::KitFile* file, const URI& requested,
                                                   const std::string& fileName, SkeletonLoadStatistics& statistics);
};

// The kit vertex type of a layout: one member per enabled element in offset order,
// closed by an End member at the stride. Empty when the layout has no position or
// has a 64-bit float element.
std::vector<anim::kit::KitDataTypeDef> kitVertexTypeOf(const VertexDescription& layout);

}  // namespace engine
