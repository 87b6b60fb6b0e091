#pragma once
// Our animation kit: skeleton files read into an info tree of plain structs
// (models, skeletons, meshes, materials, animations), and the objects that animate
// them: model instances carrying controls, local poses (one transform per bone)
// and world poses (a world and a composite matrix per bone). Everything is held by
// plain pointer and released through the kit, as the skeleton resources expect.
//
// Files are glTF 2.0, binary (".glb" bytes) or text with embedded "data:" buffers,
// optionally wrapped as "KVZ1", a u32 little-endian size and a zlib stream. Reading
// checks every index, count and float before anything is copied, so a file that
// reads is safe to walk; the limits below bound what a file can make us allocate.
//
// Matrices: a kit 4×4 matrix is 16 floats whose first three rows are the basis
// vectors and whose last row is the origin (translation at 12, 13, 14). Points are
// row vectors, p' = p·M, so a product A·B applies A first. These are the bytes of
// glTF's column-major matrices, so nothing is transposed on reading. Pose matrices
// are affine (last column 0, 0, 0, 1), and poses are built relying on it. The engine's
// Matrix4 is the transpose (translation at 3, 7, 11): hand-overs go through
// kitMatrixFromEngine and engineMatrixFromKit, nowhere else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {
struct Matrix4;
}

namespace engine::anim::kit {

// Caps on what one file may make us allocate.
constexpr size_t kKitMaxFileBytes = size_t(64) << 20;
constexpr uint32_t kKitMaxVertices = uint32_t(1) << 24;
// Indices over every mesh node, counted before any is copied: a mesh listed by many
// nodes is copied once per node, so a small file could otherwise ask for gigabytes.
// 64 MiB of 32-bit indices, as many as the vertex cap allows vertices: far above
// any model we draw.
constexpr uint32_t kKitMaxIndices = uint32_t(1) << 24;
constexpr int kKitMaxBones = 256;
// JSON structure: deeper nesting or more values than these is refused before the
// document is parsed (the parser's own walk of nested values is recursive).
constexpr int kKitMaxJsonDepth = 64;
constexpr size_t kKitMaxJsonValues = size_t(1) << 20;
// User-data slots of a control.
constexpr int kKitControlUserDataCount = 4;

// ---- matrices ----

void kitMatrixFromEngine(const Matrix4& engine, float out[16]);
void engineMatrixFromKit(const float kit[16], Matrix4& out);
// out = a·b (a applied first); out may be a or b.
void kitMultiply4x4(float out[16], const float a[16], const float b[16]);
void kitIdentity4x4(float out[16]);

// ---- the info tree ----

struct KitTransform {
    float position[3] = {0, 0, 0};
    // x, y, z, w
    float orientation[4] = {0, 0, 0, 1};
    float scale[3] = {1, 1, 1};
};

// The matrix of a transform: scaled, then rotated, then moved.
void kitTransformToMatrix(const KitTransform& transform, float out[16]);

enum class KitInterpolation : uint8_t { Step, Linear, CubicSpline };

// Keys over time. `values` holds `dimension` floats per key; a cubic spline holds
// three groups per key: in-tangent, value, out-tangent. Quaternion curves
// (dimension 4, `rotation`) blend along the sphere and come out normalised.
struct KitCurve {
    KitInterpolation interpolation = KitInterpolation::Linear;
    uint8_t dimension = 0;
    bool rotation = false;
    std::vector<float> times;
    std::vector<float> values;

    bool empty() const { return times.empty(); }
};

struct KitBone {
    std::string name;
    // Parents come before their children; -1 for a root.
    int32_t parentIndex = -1;
    KitTransform localTransform;
    float inverseWorld4x4[16] = {};
    // A root under nodes that are not bones: their world matrix, applied after the
    // bone's own transform.
    bool hasParentFrame = false;
    float parentFrame4x4[16] = {};
};

struct KitSkeleton {
    std::string name;
    std::vector<KitBone> bones;
};

struct KitMaterial;

struct KitMaterialMap {
    std::string usage;
    const KitMaterial* material = nullptr;
};

// A glTF material is a material with a "Diffuse Color" map whose material is named
// after the base-colour texture's image (else after the material itself).
struct KitMaterial {
    std::string name;
    std::vector<KitMaterialMap> maps;
};

struct KitTriangleGroup {
    // Index into the mesh's material bindings, -1 for none.
    int32_t materialIndex = -1;
    int32_t triangleFirst = 0;
    int32_t triangleCount = 0;
};

struct KitBoneBinding {
    std::string boneName;
};

struct KitMaterialBinding {
    const KitMaterial* material = nullptr;
};

struct KitFile;

// A mesh node of the model. A skinned mesh is bound to the joints its vertices use
// (ascending joint order, vertex bone indices counting bindings); an unskinned mesh
// under a joint is bound to that joint alone, its vertices placed in model space.
struct KitMesh {
    std::string name;
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
    std::vector<KitTriangleGroup> triangleGroups;
    std::vector<KitBoneBinding> boneBindings;
    std::vector<KitMaterialBinding> materialBindings;

    // Where the vertex and index data lie in the file's sections.
    const KitFile* file = nullptr;
    uint32_t firstVertex = 0;
    uint32_t firstIndex = 0;
};

struct KitModel {
    std::string name;
    // Null when the file has no skin.
    const KitSkeleton* skeleton = nullptr;
    std::vector<const KitMesh*> meshBindings;
};

struct KitTransformTrack {
    // The bone it moves; an empty curve leaves that part at the bone's rest value.
    std::string name;
    KitCurve position;
    KitCurve orientation;
    KitCurve scale;
};

struct KitVectorTrack {
    std::string name;
    KitCurve curve;
};

struct KitTextEntry {
    float timeStamp = 0;
    std::string text;
};

// Entries in time order.
struct KitTextTrack {
    std::string name;
    std::vector<KitTextEntry> entries;
};

struct KitTrackGroup {
    std::string name;
    std::vector<KitTransformTrack> transformTracks;
    std::vector<KitVectorTrack> vectorTracks;
    std::vector<KitTextTrack> textTracks;
};

struct KitAnimation {
    std::string name;
    float duration = 0;
    std::vector<KitTrackGroup> trackGroups;
};

// Owned by the file; stays valid until the file is freed (section 5 aside).
struct KitFileInfo {
    std::vector<KitModel> models;
    std::vector<KitSkeleton> skeletons;
    std::vector<KitMesh> meshes;
    std::vector<KitMaterial> materials;
    std::vector<KitAnimation> animations;
};

// ---- files ----

// Section numbers of kitFreeFileSection.
enum KitSection : int {
    kKitSectionVertices = 1,     // positions and normals
    kKitSectionSurface = 2,      // colours and texture coordinates
    kKitSectionBoneWeights = 3,  // bone weights and bone indices
    kKitSectionIndices = 4,
    kKitSectionDocument = 5,  // the parsed document and its raw buffers
};

// A new file, or null when the bytes are not a readable file (`error`, when given,
// says why). The bytes may be freed afterwards.
KitFile* kitReadFileFromMemory(size_t byteCount, const void* bytes, std::string* error = nullptr);
KitFileInfo* kitGetFileInfo(KitFile* file);
// Releases a section; the rest of the file stays valid. Copies from a released
// vertex or index section fail.
void kitFreeFileSection(KitFile* file, int section);
bool kitFileSectionIsLoaded(const KitFile* file, int section);
void kitFreeFile(KitFile* file);

// ---- meshes ----

// Member types of a vertex type. Normal types carry unit values scaled to the
// type's range (weights); so do integer colour members.
enum class KitMemberType : uint8_t {
    End,
    Int8,
    UInt8,
    NormalUInt8,
    Int16,
    UInt16,
    NormalUInt16,
    Int32,
    UInt32,
    Real32,
};

// One member of a vertex type; a type is an array closed by an End member whose
// offset is the vertex size in bytes. Names: "Position", "Normal", "DiffuseColor",
// "TextureCoordinates0", "TextureCoordinates1", "padding" (written as zeros),
// "BoneWeights", "BoneIndices". Unknown names are written as zeros.
struct KitDataTypeDef {
    KitMemberType type = KitMemberType::End;
    const char* name = nullptr;
    int32_t arrayWidth = 0;
    uint32_t offset = 0;
};

// Bytes of one member type; 0 for End.
uint32_t kitMemberTypeSize(KitMemberType type);
// One stored component as a float, unscaled (a NormalUInt8 of 255 reads 255).
float kitMemberValue(KitMemberType type, const void* at);
// The vertex size of a type (its End member's offset).
uint32_t kitVertexSize(const KitDataTypeDef* type);

int kitGetMeshTriangleGroupCount(const KitMesh* mesh);
const KitTriangleGroup* kitGetMeshTriangleGroups(const KitMesh* mesh);
// At most one bone binding.
bool kitMeshIsRigid(const KitMesh* mesh);
int kitGetMeshVertexCount(const KitMesh* mesh);
int kitGetMeshIndexCount(const KitMesh* mesh);
// Every vertex converted into `type` at `destination` (vertexCount × vertex size
// bytes). False, writing nothing, when the vertex sections were released.
bool kitCopyMeshVertices(const KitMesh* mesh, const KitDataTypeDef* type, void* destination);
// Every index at 1, 2 or 4 bytes (low bytes kept). False when the index section was
// released or the width is not one of those.
bool kitCopyMeshIndices(const KitMesh* mesh, int bytesPerIndex, void* destination);
// Rescales each vertex's "BoneWeights" to sum to one (the type's full scale for
// integer members); a vertex with no weight gets its first bone in full.
void kitNormalizeVertexBoneWeights(int vertexCount, const KitDataTypeDef* type, void* vertices);
bool kitFindBoneByName(const KitSkeleton* skeleton, const char* name, int* boneIndex);

struct KitMeshBinding;
// Maps the mesh's bone bindings to `to`'s bones by name. A name `to` lacks maps
// to bone 0, so indexing by the list never leaves the skeleton.
KitMeshBinding* kitNewMeshBinding(const KitMesh* mesh, const KitSkeleton* from, const KitSkeleton* to);
void kitFreeMeshBinding(KitMeshBinding* binding);
const int32_t* kitGetMeshBindingToBoneIndices(const KitMeshBinding* binding);
int kitGetMeshBindingBoneCount(const KitMeshBinding* binding);

// ---- instances and controls ----

struct KitModelInstance;
struct KitControl;
struct KitModelControlBinding;

// Null for a model without a skeleton.
KitModelInstance* kitInstantiateModel(const KitModel* model);
// Frees the instance's controls too.
void kitFreeModelInstance(KitModelInstance* instance);
const KitSkeleton* kitGetSourceSkeleton(const KitModelInstance* instance);
const KitModel* kitGetSourceModel(const KitModelInstance* instance);
// Every control on the instance takes the time as its current clock.
void kitSetModelClock(KitModelInstance* instance, float seconds);

// The instance's controls in the order they were played. Read the next binding
// before freeing a control.
KitModelControlBinding* kitModelControlsBegin(KitModelInstance* instance);
KitModelControlBinding* kitModelControlsEnd(KitModelInstance* instance);
KitModelControlBinding* kitModelControlsNext(KitModelControlBinding* binding);
KitControl* kitGetControlFromBinding(KitModelControlBinding* binding);

// Plays `animation` on the instance from `startTime` on the instance's clock: once,
// at speed 1 and weight 1, active. The control takes the instance's current clock.
KitControl* kitPlayControlledAnimation(float startTime, const KitAnimation* animation, KitModelInstance* instance);
// 0 loops for ever.
void kitSetControlLoopCount(KitControl* control, int loopCount);
void kitSetControlSpeed(KitControl* control, float speed);
void kitSetControlWeight(KitControl* control, float weight);
void kitSetControlActive(KitControl* control, bool active);
bool kitControlIsActive(const KitControl* control);
// kKitControlUserDataCount slots, null until set; the kit never reads them.
void** kitGetControlUserDataArray(KitControl* control);
const KitAnimation* kitGetControlAnimation(const KitControl* control);
// The local time within the current loop, in [0, duration].
float kitGetControlClampedLocalClock(const KitControl* control);
// Once the control has played all its loops (never for a control that loops for ever).
bool kitControlIsComplete(const KitControl* control);
// The weight it contributes with: its weight while active, else 0.
float kitGetControlEffectiveWeight(const KitControl* control);
// Removes the control from its instance.
void kitFreeControl(KitControl* control);

// ---- poses ----

struct KitLocalPose;
struct KitWorldPose;

KitLocalPose* kitNewLocalPose(int boneCount);
void kitFreeLocalPose(KitLocalPose* pose);
int kitGetLocalPoseBoneCount(const KitLocalPose* pose);
KitTransform* kitGetLocalPoseTransform(KitLocalPose* pose, int bone);

KitWorldPose* kitNewWorldPose(int boneCount);
void kitFreeWorldPose(KitWorldPose* pose);
int kitGetWorldPoseBoneCount(const KitWorldPose* pose);
// 16 floats per bone: "WorldTransformBuffer" and "CompositeTransformBuffer".
float* kitGetWorldPose4x4Array(KitWorldPose* pose);
float* kitGetWorldPoseComposite4x4Array(KitWorldPose* pose);

// The local transforms of bones [firstBone, firstBone + boneCount) at the controls'
// current clocks, blended by normalised effective weight; the rest pose where no
// control contributes.
void kitSampleModelAnimations(KitModelInstance* instance, int firstBone, int boneCount, KitLocalPose* pose);
// The same for the listed bones only; other bones of the pose are left alone.
void kitSampleModelAnimationsSparse(KitModelInstance* instance, const int32_t* boneList, int boneCount,
                                    KitLocalPose* pose);
// World and composite matrices of bones [0, boneCount) from a local pose; every
// root is moved by `offset4x4` last (none: identity).
void kitBuildWorldPose(const KitSkeleton* skeleton, int boneCount, const KitLocalPose* local, const float* offset4x4,
                       KitWorldPose* world);
// Both steps for bones [0, boneCount).
void kitSampleAndBuildWorldPose(KitModelInstance* instance, int boneCount, const float* offset4x4, KitLocalPose* local,
                                KitWorldPose* world);
// The bone and its ancestors, root first, into `out` (room for kKitMaxBones);
// returns the length (0 for a bone outside the skeleton).
int kitBuildSingleBoneChain(const KitSkeleton* skeleton, int bone, int32_t* out);
// The bone's world matrix from a local pose that holds the chain's bones. `chain`
// may be null (the parents are followed).
void kitGetWorldMatrixFromLocalPose(const KitSkeleton* skeleton, int bone, const KitLocalPose* local,
                                    const float* offset4x4, float out[16], const int32_t* chain, int chainLength);
// Composite (inverse rest world, then current world) of bones [firstBone,
// firstBone + count) into `destination` (16 floats per bone, from the first bone).
void kitRebuildCompositeMatrices(const KitSkeleton* skeleton, int firstBone, int count, const KitWorldPose* world,
                                 float* destination);

// ---- composite buffers ----

enum class KitCompositeKind : uint8_t { Matrix3x4, Matrix4x4 };
// `count` matrices of 48 or 64 bytes, 16-byte aligned; kitFreeCompositeBuffer frees it.
float* kitAllocateCompositeBuffer(int count, KitCompositeKind kind);
void kitFreeCompositeBuffer(float* buffer);
// For each listed bone, its composite as three rows of four floats: the first three
// rows of the column-vector matrix, so that dot(row, (x, y, z, 1)) is one
// coordinate of the moved point (the shader's "bone_matrices" layout).
void kitBuildIndexedCompositeBuffer(const KitSkeleton* skeleton, const KitWorldPose* world, const int32_t* boneIndices,
                                    int count, float* destination);

// ---- curves ----

// The curve's value at `t` into `out` (`dimension` floats; components the curve
// lacks are 0). Before the first key the first value, after the last the last.
void kitEvaluateCurve(int dimension, const KitCurve* curve, float t, float* out);

}  // namespace engine::anim::kit
