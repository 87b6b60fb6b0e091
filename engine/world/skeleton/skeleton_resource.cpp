/*
 * Loads skeleton files through the kit and turns their meshes into GPU buffers that render proxies
 * draw from. The loader checks and indexes a file into a SkeletonResource, which owns the kit file
 * and hands out one SkeletonMeshSource per vertex layout. A source packs the rigid sub-meshes into
 * one pair of vertex and index buffers and the deformable ones into another, and its proxies draw
 * their own index range of these. Dependencies run from proxy to source to skeleton resource, and
 * the raw pointers between them rely on that. After a lost GL context the sources are filled again
 * from the source file.
 */
#include "engine/world/skeleton/skeleton_resource.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/events.h"
#include "engine/foundation/log.h"
#include "engine/resources/resources.h"
#include "engine/scene/action.h"
#include "engine/scene/actor.h"

ENGINE_CLASS_IMPL(engine::SkeletonResourceLoader, engine::ResourceLoader)
ENGINE_CLASS_IMPL(engine::SkeletonResource, engine::Resource)
ENGINE_CLASS_IMPL(engine::SkeletonMeshSource, engine::Resource)
ENGINE_CLASS_IMPL(engine::SkeletonMeshResource, engine::MeshResource)
ENGINE_CLASS_IMPL(engine::RigidSkeletalMeshProxy, engine::SkeletonMeshResource)
ENGINE_CLASS_IMPL(engine::DeformableSkeletalMeshProxy, engine::SkeletonMeshResource)

namespace engine {

using namespace anim::kit;

namespace {

// Records of skeleton classes that have no behaviour here but keep their place in
// the class tree.
constinit casting::class_info s_basicSkeletonInstance{};
constinit casting::class_info s_basicSkeletonActor{};
constinit casting::class_info s_basicSkeletonMeshActor{};
constinit casting::class_info s_basicSkeletonAttachmentActor{};
constinit casting::class_info s_basicSkeletonMeshWithVisibilityActor{};
constinit casting::class_info s_basicSkeletonAnimationAction{};
// The comma expression runs the registrations in order during static initialization and yields
// true. The mesh actor's record comes before the one with visibility, which names it as its
// parent.
[[maybe_unused]] const bool s_recordsRegistered =
    (casting::registerClassInfo(s_basicSkeletonInstance, Resource::s_classInfo, "engine::BasicSkeletonInstance", 0),
     casting::registerClassInfo(s_basicSkeletonActor, ActorBase::s_classInfo, "engine::BasicSkeletonActor", 0),
     casting::registerClassInfo(s_basicSkeletonMeshActor, ActorBase::s_classInfo, "engine::BasicSkeletonMeshActor", 0),
     casting::registerClassInfo(s_basicSkeletonAttachmentActor, ActorBase::s_classInfo,
                                "engine::BasicSkeletonAttachmentActor", 0),
     casting::registerClassInfo(s_basicSkeletonMeshWithVisibilityActor, s_basicSkeletonMeshActor,
                                "engine::BasicSkeletonMeshWithVisibilityActor", 0),
     casting::registerClassInfo(s_basicSkeletonAnimationAction, actions::Action::s_classInfo,
                                "engine::BasicSkeletonAnimationAction", 0),
     true);

constexpr int32_t kLoaderPriority = 50;
constexpr const char* kRootBoneName = "GrannyRootBone";
// A vector track named after a bone plus this suffix holds that bone's visibility:
// "Hand_visibility" belongs to the bone "Hand".
constexpr std::string_view kVisibilitySuffix = "_visibility";

void installLoader(Resources* resources) {
    for (const char* extension : {"gr2", "gr2c", "glb", "gltf"})
        resources->registerExtensionLoader(extension, &SkeletonResourceLoader::instance(), kLoaderPriority);
}

// Connecting during static initialization means no other code has to call installLoader; the
// extensions are registered when the resource system raises its event.
evt::Connection s_installLoader(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installLoader>);

// A platform that does not define the setting counts as keeping its context, so resume then
// uploads nothing.
bool contextIsLost() { return DeviceInfo::instance().getBool("platform.suspend.nukes_opengl_context").value_or(false); }

// The bytes of a skeleton file, bounded before they are read; empty (with a log
// line) when there are none or too many.
std::vector<uint8_t> readFileBytes(const URI& uri) {
    std::vector<uint8_t> bytes;
    auto file = Files::instance().getFile(uri, true);
    if (!file) return bytes;
    const uint32_t size = file->getSize();
    if (size > kKitMaxFileBytes) {
        dbg::print(
            "SkeletonResourceLoader::load - ERROR - '%s' has %u bytes, more than the %zu a skeleton file may have",
            uri.toString().c_str(), size, kKitMaxFileBytes);
        return bytes;
    }
    file->getData(bytes);
    // The size is tested again because the first test used the size reported before the read, and
    // the file may have changed in between.
    if (bytes.size() > kKitMaxFileBytes) {
        dbg::print("SkeletonResourceLoader::load - ERROR - '%s' grew past %zu bytes while it was read",
                   uri.toString().c_str(), kKitMaxFileBytes);
        bytes.clear();
    }
    return bytes;
}

// Returns null for a file that is missing, empty, too large or unreadable. Otherwise the caller
// owns the result and has to release it with kitFreeFile or pass it to an owner such as build.
KitFile* readKitFile(const URI& uri) {
    std::vector<uint8_t> bytes = readFileBytes(uri);
    if (bytes.empty()) return nullptr;
    std::string why;
    KitFile* file = kitReadFileFromMemory(bytes.size(), bytes.data(), &why);
    if (!file)
        dbg::print("SkeletonResourceLoader::load - ERROR - '%s' is not a readable skeleton file: %s",
                   uri.toString().c_str(), why.c_str());
    return file;
}

std::shared_ptr<HardwareMeshBuffer> loadBuffer() {
    return HardwareMeshBuffer::fastCastShared(Resources::get().load(HardwareMeshBuffer::builtinUri()));
}

// Unsigned 8 and 16 bit weights become normalized members, so that they stand for fractions; the
// same types in other slots stay plain integers. End is the answer for a type that cannot be
// converted, F64 among them, and callers have to test for it.
KitMemberType memberTypeOf(VertexDescription::DataType type, bool weights) {
    using T = VertexDescription::DataType;
    switch (type) {
        case T::I8: return KitMemberType::Int8;
        case T::U8: return weights ? KitMemberType::NormalUInt8 : KitMemberType::UInt8;
        case T::I16: return KitMemberType::Int16;
        case T::U16: return weights ? KitMemberType::NormalUInt16 : KitMemberType::UInt16;
        case T::I32: return KitMemberType::Int32;
        case T::U32: return KitMemberType::UInt32;
        case T::F32: return KitMemberType::Real32;
        case T::F64: break;
    }
    return KitMemberType::End;
}

// What one kind of one source may upload: the kit caps vertices, layouts may be wide.
constexpr uint64_t kMaxUploadBytes = uint64_t(512) << 20;

// The width follows from the vertex count, so the largest index is one less: 255 vertices need
// indices up to 254 and fit one byte, 256 already take two bytes, and 65536 take four.
uint32_t indexWidthFor(uint64_t vertices) { return vertices <= 255 ? 1 : vertices <= 65535 ? 2 : 4; }

}  // namespace

// Translates a layout into the kit's list of members, which drives the vertex conversion in
// fillKind. An empty result means the layout cannot be used: it has no position, an element has no
// kit type, or an element reaches past the stride.
std::vector<KitDataTypeDef> kitVertexTypeOf(const VertexDescription& layout) {
    // Indexed by slot number, so the order has to match the slots of VertexDescription. The kit
    // finds the source data of a member by these names.
    static const char* const kNames[VertexDescription::SlotCount] = {
        "Position", "Normal",      "DiffuseColor", "TextureCoordinates0", "TextureCoordinates1",
        "padding",  "BoneWeights", "BoneIndices"};
    std::vector<KitDataTypeDef> type;
    if (!layout.has(VertexDescription::SlotVertex)) return type;
    for (uint32_t slot = 0; slot < VertexDescription::SlotCount; ++slot) {
        if (!layout.has(slot)) continue;
        const auto element = layout.element(slot);
        const KitMemberType member = memberTypeOf(element.type(), slot == VertexDescription::SlotBoneWeights);
        // Both the declared count and the bytes present limit the width: an F32 element with count
        // 4 but a size of 12 bytes gives min(4, 12 / 4) = 3 members.
        if (member == KitMemberType::End) return {};
        // A member never writes past its element's bytes nor past the vertex.
        const uint32_t width = std::min(element.count(), element.size() / kitMemberTypeSize(member));
        if (element.offset() + width * kitMemberTypeSize(member) > layout.stride) return {};
        type.push_back({member, kNames[slot], int32_t(width), element.offset()});
    }
    // Slots were visited by number, which need not be the order of their bytes in the vertex.
    std::sort(type.begin(), type.end(),
              [](const KitDataTypeDef& a, const KitDataTypeDef& b) { return a.offset < b.offset; });
    // The closing entry carries the stride where the others carry their offset, so the list
    // describes the full vertex size including padding at its end.
    type.push_back({KitMemberType::End, nullptr, 0, layout.stride});
    return type;
}

// ---- SkeletonResource ----

SkeletonResource::SkeletonResource(ResourceLoader* loader, const URI& uri) : Resource(loader, uri) {}

// The bindings were made from meshes that live in the kit file, so they are freed before it. The
// model, sub-mesh and animation pointers of this resource lead into the same file and end with it.
SkeletonResource::~SkeletonResource() {
    kitFreeWorldPose(m_restPose);
    for (auto& subMesh : m_subMeshes) kitFreeMeshBinding(subMesh.binding);
    kitFreeFile(m_kitFile);
    // Mesh sources hold this resource as a dependency, so none is alive by now and
    // none needs unloading.
}

int SkeletonResource::getBoneCount() const {
    return m_model && m_model->skeleton ? int(m_model->skeleton->bones.size()) : 0;
}

bool SkeletonResource::hasVisibilityTracks() const {
    return std::any_of(m_animations.begin(), m_animations.end(),
                       [](const SkeletonAnimation& a) { return a.rootVisibility || !a.boneVisibility.empty(); });
}

// Null when the resource has no source file or the file cannot be read again. The caller frees the
// result.
KitFile* SkeletonResource::readSourceFile() const {
    if (!m_sourceFile) return nullptr;
    KitFile* file = readKitFile(*m_sourceFile);
    if (!file)
        dbg::print("SkeletonResource - ERROR - '%s' could not be read again: its meshes are not drawn",
                   m_sourceFile->toString().c_str());
    return file;
}

// Returns the live source for a layout or makes a new one, so components with equal layouts share
// buffers. The entries hold sources weakly; a source dies with its last user and is built afresh
// on the next request.
std::shared_ptr<SkeletonMeshSource> SkeletonResource::getMeshSource(const VertexDescription& layout) {
    MeshSourceEntry* found = nullptr;
    for (auto& entry : m_meshSources) {
        if (!(entry.layout == layout)) continue;
        if (auto source = entry.source.lock()) return source;
        // An entry whose source has expired is kept for reuse, so repeated loading and dropping of
        // one layout does not grow the list.
        found = &entry;
        break;
    }
    auto source = std::make_shared<SkeletonMeshSource>(getLoader(), this);
    // The source keeps a plain pointer to this resource; the dependency keeps the resource alive
    // as long as the source needs it.
    source->addDependency(shared_from_this());
    if (m_geometryReleased && m_sourceFile) {
        // A file that can no longer be read leaves the source without ranges.
        if (KitFile* file = readSourceFile()) {
            source->fill(layout, file);
            kitFreeFile(file);
        }
    } else {
        source->fill(layout, m_kitFile);
        // Without a source file the geometry could not be read back, so it stays in memory then.
        // Once released, a request for another layout takes the branch above and reads the file
        // again.
        if (releaseGeometryAfterUpload && m_sourceFile) {
            for (int section = kKitSectionVertices; section <= kKitSectionIndices; ++section)
                kitFreeFileSection(m_kitFile, section);
            m_geometryReleased = true;
        }
    }
    source->onCreated("skeleton_mesh_source");
    // Weakly tracked rather than entered under a URI: sources have no name of
    // their own, and suspend and resume still reach them.
    Resources::get().track(source);
    if (found)
        found->source = source;
    else
        m_meshSources.push_back({layout, source});
    return source;
}

// Fills an existing source again, in place, so its proxies keep their pointers. Without a source
// file the kit file in memory still has its vertices and indices, because getMeshSource releases
// them only when a source file exists.
bool SkeletonResource::refill(SkeletonMeshSource& source, const VertexDescription& layout) {
    if (!m_sourceFile) return source.fill(layout, m_kitFile);
    KitFile* file = readSourceFile();
    const bool filled = source.fill(layout, file);
    kitFreeFile(file);
    return filled;
}

// Builds the rest pose on the first call; later calls return at once. The caller's scratch pose is
// borrowed when it has enough bones, and its contents are overwritten. Otherwise a temporary pose
// is made and freed here.
void SkeletonResource::ensureRestPose(KitLocalPose* scratch) {
    if (m_restPose || !m_model) return;
    const int bones = getBoneCount();
    m_restPose = kitNewWorldPose(bones);
    KitLocalPose* local = scratch && kitGetLocalPoseBoneCount(scratch) >= bones ? scratch : kitNewLocalPose(bones);
    // A new instance has no controls: what it samples is the rest state.
    if (KitModelInstance* instance = kitInstantiateModel(m_model)) {
        kitSampleAndBuildWorldPose(instance, bones, nullptr, local, m_restPose);
        kitFreeModelInstance(instance);
    }
    if (local != scratch) kitFreeLocalPose(local);
}

// ---- SkeletonMeshSource ----

SkeletonMeshSource::SkeletonMeshSource(ResourceLoader* loader, SkeletonResource* resource)
    : Resource(loader), m_resource(resource) {}

// Converts the meshes of a file into the two kinds of buffers and records a range per sub-mesh.
// The file may be a fresh copy, so meshes are found by sub-mesh index and not through the pointers
// kept in SkeletonSubMesh. A check that fails before either kind is filled leaves all ranges
// empty, and draw skips such ranges.
bool SkeletonMeshSource::fill(const VertexDescription& layout, KitFile* file) {
    const auto& subMeshes = m_resource->getSubMeshes();
    // Ranges keep their place (proxies point at them) but lose what they described.
    for (auto& range : m_ranges) {
        range.bounds = {};
        range.firstIndex = range.indexCount = 0;
    }
    const KitFileInfo* info = kitGetFileInfo(file);
    // A file read again must hold the same model: the same meshes in the same order.
    if (!info || info->models.size() != 1 || info->models[0].meshBindings.size() != subMeshes.size()) return false;
    const auto& meshes = info->models[0].meshBindings;
    uint64_t vertices = 0;
    std::vector<int> rigid, deformable;
    for (const auto& subMesh : subMeshes) {
        vertices += uint64_t(kitGetMeshVertexCount(meshes[size_t(subMesh.index)]));
        (subMesh.rigid ? rigid : deformable).push_back(subMesh.index);
    }
    if (vertices == 0) return false;
    // Rigid meshes are placed by a single matrix, so their vertices carry neither weights nor bone
    // indices.
    VertexDescription rigidLayout = layout;
    for (uint32_t slot : {VertexDescription::SlotBoneWeights, VertexDescription::SlotBoneIndices})
        if (rigidLayout.has(slot)) rigidLayout.removeElement(slot);
    const auto rigidType = kitVertexTypeOf(rigidLayout);
    const auto deformableType = kitVertexTypeOf(layout);
    if (rigidType.empty() || deformableType.empty()) return false;
    // Proxies hold addresses of elements of this vector. The number of sub-meshes is fixed after
    // loading, so a refill finds the size already right and moves nothing.
    if (m_ranges.size() != subMeshes.size()) m_ranges.resize(subMeshes.size());
    bool filled = true;
    // The call stands to the left of the && so that it runs whatever filled holds; a failure of
    // the rigid kind does not stop the deformable one.
    if (!rigid.empty()) filled = fillKind(m_rigid, rigid, meshes, rigidLayout, rigidType.data()) && filled;
    if (!deformable.empty())
        filled = fillKind(m_deformable, deformable, meshes, layout, deformableType.data()) && filled;
    return filled;
}

// Joins the listed meshes into one vertex array and one index array, rebasing the indices of each
// mesh onto the shared vertices. Both uploads come last, so an early return leaves the previous
// contents of the buffers as they were.
bool SkeletonMeshSource::fillKind(Kind& kind, const std::vector<int>& list, const std::vector<const KitMesh*>& meshes,
                                  const VertexDescription& layout, const KitDataTypeDef* type) {
    // The buffers are loaded on the first fill and reused by refills, which keeps one dependency
    // for each. The kind stores plain pointers; the dependencies added below own the buffers.
    if (!kind.vertexBuffer || !kind.indexBuffer) {
        auto vertexBuffer = loadBuffer();
        auto indexBuffer = loadBuffer();
        if (!vertexBuffer || !indexBuffer) {
            dbg::print("SkeletonMeshSource::fill - ERROR - no hardware mesh buffer for '%s'",
                       m_resource->getUri().toString().c_str());
            return false;
        }
        addDependency(vertexBuffer);
        addDependency(indexBuffer);
        kind.vertexBuffer = vertexBuffer.get();
        kind.indexBuffer = indexBuffer.get();
    }
    kind.layout = layout;
    uint64_t vertices = 0, indices = 0;
    for (int i : list) {
        vertices += uint64_t(kitGetMeshVertexCount(meshes[size_t(i)]));
        indices += uint64_t(kitGetMeshIndexCount(meshes[size_t(i)]));
    }
    // The total over all meshes decides the width, because an index counts from the start of the
    // shared vertex array and not from its own mesh.
    kind.indexWidth = indexWidthFor(vertices);
    const uint32_t stride = layout.stride;
    const uint32_t width = kind.indexWidth;
    // Tested in 64 bits before anything is allocated. With a stride of 28 the limit of 536870912
    // bytes allows 19173961 vertices. It also keeps the 32-bit vertex offsets here and the byte
    // offset computed in draw from overflowing.
    if (vertices * stride > kMaxUploadBytes || indices * width > kMaxUploadBytes) {
        dbg::print("SkeletonMeshSource::fill - ERROR - the meshes of '%s' need more than %llu bytes",
                   m_resource->getUri().toString().c_str(), static_cast<unsigned long long>(kMaxUploadBytes));
        return false;
    }
    std::vector<uint8_t> vertexBytes(size_t(vertices) * stride, 0);
    std::vector<uint8_t> indexBytes(size_t(indices) * width, 0);
    const auto position = layout.element(VertexDescription::SlotVertex);
    const KitMemberType positionType = memberTypeOf(position.type(), false);
    // An unsupported position type may have size zero, hence the guard against dividing by it in
    // the next step.
    const uint32_t positionSize = kitMemberTypeSize(positionType);
    // What the kit wrote of it (kitVertexTypeOf keeps members within their element).
    const uint32_t positionCount = positionSize ? std::min(position.count(), position.size() / positionSize) : 0;
    uint32_t runningVertices = 0;
    size_t indexAt = 0;
    for (int i : list) {
        const KitMesh* mesh = meshes[size_t(i)];
        const int count = kitGetMeshVertexCount(mesh);
        uint8_t* at = vertexBytes.data() + size_t(runningVertices) * stride;
        if (!kitCopyMeshVertices(mesh, type, at)) return false;
        // Runs after the conversion, on the weights as stored in the layout's own type, since
        // rounding to that type can change their sum.
        kitNormalizeVertexBoneWeights(count, type, at);
        SubMeshRange& range = m_ranges[size_t(i)];
        // A mesh without vertices keeps the empty box set at the start of fill, rather than one
        // made of the extreme start values.
        if (count > 0) {
            float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::max()};
            float hi[3] = {-lo[0], -lo[1], -lo[2]};
            for (int v = 0; v < count; ++v)
                for (uint32_t k = 0; k < 3; ++k) {
                    // Components the layout does not store count as zero. A position of two floats
                    // gives a z range of 0 to 0, which the step below widens to -5e-06 to 5e-06.
                    const float c = k < positionCount
                                        ? kitMemberValue(positionType,
                                                         at + size_t(v) * stride + position.offset() + k * positionSize)
                                        : 0.0f;
                    lo[k] = std::min(lo[k], c);
                    hi[k] = std::max(hi[k], c);
                }
            // A flat mesh still gets a box with some depth.
            if (hi[2] - lo[2] < 1e-05f) {
                lo[2] -= 5e-06f;
                hi[2] += 5e-06f;
            }
            range.bounds = AABB<float>::fromMinMax({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]});
        }
        uint8_t* indexOut = indexBytes.data() + indexAt * width;
        const int indexCount = kitGetMeshIndexCount(mesh);
        if (!kitCopyMeshIndices(mesh, int(width), indexOut)) return false;
        // Moves the indices from the mesh's own numbering to the shared one. With meshes of 100
        // and 200 vertices the width is 2, and index 5 of the second mesh becomes 105. For indices
        // within their mesh the sum stays below the total vertex count, so it fits the chosen
        // width.
        for (int k = 0; k < indexCount; ++k) {
            uint8_t* p = indexOut + size_t(k) * width;
            if (width == 1) {
                p[0] = uint8_t(p[0] + runningVertices);
            } else if (width == 2) {
                uint16_t v;
                // Copied through a local variable because the array consists of bytes; reading it
                // through a wider pointer would break the aliasing rules of C++.
                std::memcpy(&v, p, 2);
                v = uint16_t(v + runningVertices);
                std::memcpy(p, &v, 2);
            } else {
                uint32_t v;
                std::memcpy(&v, p, 4);
                v += runningVertices;
                std::memcpy(p, &v, 4);
            }
        }
        // Counted in indices, not bytes; draw multiplies by the width.
        range.firstIndex = uint32_t(indexAt);
        const KitTriangleGroup* groups = kitGetMeshTriangleGroups(mesh);
        // Three indices per triangle, so a group of 40 triangles draws 120. Looking at the first
        // group is enough for a loaded file, since build refuses meshes with any other number of
        // groups than one.
        range.indexCount = kitGetMeshTriangleGroupCount(mesh) > 0 ? uint32_t(3 * groups[0].triangleCount) : 0;
        // Advanced after the rebasing above, which needs the number of vertices before this mesh.
        // The index position moves by the full index count of the mesh, whatever its group covers,
        // to match the size of the array.
        runningVertices += uint32_t(count);
        indexAt += size_t(indexCount);
    }
    kind.vertexBuffer->setData(vertexBytes.data(), vertexBytes.size(), HardwareMeshBuffer::UsageStatic,
                               HardwareMeshBuffer::TargetVertex, 0, false, false);
    kind.indexBuffer->setData(indexBytes.data(), indexBytes.size(), HardwareMeshBuffer::UsageStatic,
                              HardwareMeshBuffer::TargetIndex, 0, false, false);
    return true;
}

// Returns the live proxy of a sub-mesh or creates one of the matching class. The range refers to
// it weakly while the proxy holds the source as a dependency, so the two do not keep each other
// alive. Null for an index outside the ranges, which includes each index of a source that has not
// got its ranges yet.
std::shared_ptr<SkeletonMeshResource> SkeletonMeshSource::getMesh(int index) {
    if (index < 0 || size_t(index) >= m_ranges.size()) return nullptr;
    SubMeshRange& range = m_ranges[size_t(index)];
    if (auto proxy = range.proxy.lock()) return proxy;
    const SkeletonSubMesh& subMesh = m_resource->getSubMeshes()[size_t(index)];
    std::shared_ptr<SkeletonMeshResource> proxy;
    if (subMesh.rigid)
        proxy = std::make_shared<RigidSkeletalMeshProxy>(&SkeletonResourceLoader::instance(), this, index);
    else
        proxy = std::make_shared<DeformableSkeletalMeshProxy>(&SkeletonResourceLoader::instance(), this, index);
    proxy->addDependency(shared_from_this());
    range.proxy = proxy;
    return proxy;
}

// ---- proxies ----

SkeletonMeshResource::SkeletonMeshResource(ResourceLoader* loader, SkeletonMeshSource* source, int subMeshIndex,
                                           bool rigid)
    : MeshResource(loader), m_meshSource(source), m_subMeshIndex(subMeshIndex), m_rigid(rigid) {
    // The initializer list has set the source and the rigid flag by now, and kind depends on both.
    // The two pointers below lead into vectors of the source and its resource, so they hold only
    // while the source lives and its ranges are not resized.
    setVertexDescription(kind().layout);
    m_subMesh = &source->getResource()->getSubMeshes()[size_t(subMeshIndex)];
    m_range = &source->getRanges()[size_t(subMeshIndex)];
}

const SkeletonMeshSource::Kind& SkeletonMeshResource::kind() const {
    return m_rigid ? m_meshSource->getRigid() : m_meshSource->getDeformable();
}

void SkeletonMeshResource::bind(RenderBatch& batch) {
    const auto& k = kind();
    // The buffers are missing when the first fill failed before loading them; nothing is bound
    // then.
    if (!k.vertexBuffer || !k.indexBuffer) return;
    k.vertexBuffer->bindVertexBuffer(batch, k.layout);
    k.indexBuffer->bindIndexBuffer(batch);
}

void SkeletonMeshResource::draw(RenderBatch& batch) {
    const auto& k = kind();
    // A range emptied by a failed refill draws nothing.
    if (!k.indexBuffer || m_range->indexCount == 0) return;
    // The last argument is a byte offset: a first index of 300 with two-byte indices starts at
    // byte 600.
    k.indexBuffer->drawIndexed(batch, HardwareMeshBuffer::TriangleList, m_range->indexCount, k.indexWidth,
                               m_range->firstIndex * k.indexWidth);
}

// The box of the vertices as stored, without bone movement. Reading it through the range means a
// refill is seen at once.
std::optional<AABB<float>> SkeletonMeshResource::getBounds() const { return m_range->bounds; }

// ---- SkeletonResourceLoader ----

SkeletonResourceLoader& SkeletonResourceLoader::instance() {
    static SkeletonResourceLoader s_loader;
    return s_loader;
}

// Checks a kit file and indexes its sub-meshes and animations. It takes over the file in either
// outcome: a refusal frees it, and on success the resource's destructor does. The caller must not
// free it. The statistics are written on success alone.
std::shared_ptr<SkeletonResource> SkeletonResourceLoader::build(KitFile* file, const URI& requested,
                                                                const std::string& fileName,
                                                                SkeletonLoadStatistics& statistics) {
    KitFileInfo* info = kitGetFileInfo(file);
    const char* name = fileName.c_str();
    // Meant for the checks before the resource takes the file. Used after that, it would free the
    // file here and once more in the resource's destructor.
    auto refuse = [file]() {
        kitFreeFile(file);
        return std::shared_ptr<SkeletonResource>();
    };
    if (!info) return refuse();
    if (info->models.size() != 1) {
        dbg::print(
            "SkeletonResourceLoader::load - ERROR - Granny file '%s' contains %d models and we only support "
            "loading 1",
            name, int(info->models.size()));
        return refuse();
    }
    if (info->skeletons.size() != 1) {
        dbg::print(
            "SkeletonResourceLoader::load - ERROR - Granny file '%s' contains %d skeletons and we only "
            "support loading 1",
            name, int(info->skeletons.size()));
        return refuse();
    }
    const KitModel& model = info->models[0];
    int vertices = 0, indices = 0;
    for (const KitMesh* mesh : model.meshBindings) {
        vertices += kitGetMeshVertexCount(mesh);
        indices += kitGetMeshIndexCount(mesh);
        // A range describes a single run of indices taken from the first group, so further groups
        // would go undrawn.
        if (kitGetMeshTriangleGroupCount(mesh) != 1) {
            dbg::print(
                "SkeletonResourceLoader::load - ERROR - Granny file '%s' contains meshes with more than one "
                "trigroup",
                name);
            return refuse();
        }
    }
    auto resource = std::make_shared<SkeletonResource>(&instance(), requested);
    resource->m_kitFile = file;
    resource->m_fileInfo = info;
    resource->m_model = &model;
    const KitSkeleton* skeleton = model.skeleton;
    resource->m_subMeshes.reserve(model.meshBindings.size());
    bool unplaced = false;
    for (size_t i = 0; i < model.meshBindings.size(); ++i) {
        const KitMesh* mesh = model.meshBindings[i];
        SkeletonSubMesh subMesh;
        subMesh.mesh = mesh;
        subMesh.binding = kitNewMeshBinding(mesh, skeleton, skeleton);
        for (const auto& material : mesh->materialBindings) {
            if (!material.material) continue;
            // The first material with a diffuse map that has a material of its own gives the name.
            // The pointer leads into the kit's string and is not a copy, so it must not outlive
            // the file.
            for (const auto& map : material.material->maps)
                if (map.usage == "Diffuse Color" && map.material) {
                    subMesh.diffuseTextureName = map.material->name.c_str();
                    break;
                }
            if (subMesh.diffuseTextureName) break;
        }
        // Records at most the first four bones; a mesh bound to more is still loaded. A bone name
        // the skeleton lacks gives a warning and leaves its slot as it was.
        const size_t bound = std::min<size_t>(mesh->boneBindings.size(), 4);
        for (size_t b = 0; b < bound; ++b) {
            const std::string& bone = mesh->boneBindings[b].boneName;
            int index = 0;
            if (kitFindBoneByName(skeleton, bone.c_str(), &index))
                subMesh.bones[b] = uint16_t(index);
            else
                dbg::print(
                    "SkeletonResourceLoader::load - WARNING - Granny file '%s' mesh '%s' references a bone "
                    "named '%s' but it does not exist",
                    name, mesh->name.c_str(), bone.c_str());
        }
        // Slot 0 stays unset both when the mesh has no bone bindings and when its first bone was
        // not found.
        if (subMesh.bones[0] == SkeletonSubMesh::kNoBone) unplaced = true;
        subMesh.index = int(i);
        subMesh.rigid = kitMeshIsRigid(mesh);
        resource->m_subMeshes.push_back(subMesh);
    }
    if (unplaced)
        dbg::print(
            "SkeletonResourceLoader::load - WARNING - '%s' has meshes bound to no bone of its skeleton: they "
            "follow bone 0",
            name);
    // Sized once up front. The entries point at animations and curves inside the kit file, so they
    // are valid as long as this resource owns it.
    resource->m_animations.resize(info->animations.size());
    const size_t boneCount = skeleton->bones.size();
    for (size_t a = 0; a < info->animations.size(); ++a) {
        SkeletonAnimation& animation = resource->m_animations[a];
        const KitAnimation& source = info->animations[a];
        animation.name = source.name;
        animation.animation = &source;
        for (const auto& group : source.trackGroups)
            for (const auto& track : group.vectorTracks) {
                std::string_view stem = track.name;
                // A track called just "_visibility" is skipped too, as no bone name would be left.
                if (stem.size() <= kVisibilitySuffix.size() || !stem.ends_with(kVisibilitySuffix)) continue;
                stem.remove_suffix(kVisibilitySuffix.size());
                // The root's track is kept apart from the per-bone list, even if the skeleton has
                // a bone of that name.
                if (stem == kRootBoneName) {
                    animation.rootVisibility = &track.curve;
                    continue;
                }
                for (size_t b = 0; b < boneCount; ++b) {
                    if (skeleton->bones[b].name != stem) continue;
                    // The list is allocated at the first match, so an empty one means no bone
                    // tracks, which hasVisibilityTracks relies on. Once allocated it has one entry
                    // per bone, null for bones without a track. If two tracks name the same bone,
                    // the later one stays.
                    if (animation.boneVisibility.empty()) animation.boneVisibility.assign(boneCount, nullptr);
                    animation.boneVisibility[b] = &track.curve;
                    break;
                }
            }
    }
    // The vertex and index sections stay in memory for the first call of getMeshSource.
    kitFreeFileSection(file, kKitSectionDocument);
    statistics = {int(resource->m_subMeshes.size()), vertices, indices};
    return resource;
}

ResourceLoader::Result SkeletonResourceLoader::load(Resources& resources, const Lookup& lookup, const URI& requested,
                                                    const URI& file, const ResourceOptions&) {
    KitFile* kitFile = readKitFile(file);
    if (!kitFile) return {};
    SkeletonLoadStatistics statistics;
    const std::string fileName = file.toString();
    auto resource = build(kitFile, requested, fileName, statistics);
    if (!resource) return {};
    // Enables reading the file again, and with it both the release of geometry after upload and
    // the refill from disk. A resource built without it works from the kit file in memory.
    resource->m_sourceFile = file;
    resources.insertAlive(resource);
    dbg::print("SkeletonResourceLoader::load - Loaded '%s', with %d sub-meshes, %d vertices, and %d indices",
               fileName.c_str(), statistics.subMeshes, statistics.vertices, statistics.indices);
    return {getExisting(resources, lookup, resource), true};
}

std::shared_ptr<Resource> SkeletonResourceLoader::getExisting(Resources&, const Lookup&,
                                                              const std::shared_ptr<Resource>& existing) {
    return SkeletonResource::fastCast(existing.get()) ? existing : nullptr;
}

void SkeletonResourceLoader::suspend(Resources&, const Lookup&, const std::shared_ptr<Resource>&) {}

// Each mesh source is refilled when it is itself resumed: the manager resumes a
// resource after everything it depends on, so its buffers have their new GL
// objects by then, whatever order the skeleton resource and the buffers took.
void SkeletonResourceLoader::resume(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    // When the context survives a suspend, the buffers still have their contents and reading the
    // file again would be wasted work.
    if (!contextIsLost()) return;
    // Other resources of this loader, such as the skeleton resource and the proxies, drop out
    // here; they have no GL data of their own to restore.
    auto* source = SkeletonMeshSource::fastCast(resource.get());
    if (!source) return;
    SkeletonResource* owner = source->getResource();
    // The source does not store the layout it was requested with, so the owner's entry for this
    // very source supplies it.
    for (const auto& entry : owner->getMeshSources()) {
        if (entry.source.lock().get() != source) continue;
        owner->refill(*source, entry.layout);
        return;
    }
}

}  // namespace engine
