// Mesh data out of a kit file: vertices converted into a caller's vertex type,
// indices at a chosen width, bone weights normalised, bindings to skeletons.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/world/animation_kit/animation_kit_private.h"

namespace engine::anim::kit {

// Size of one element of a member, not of the whole member: the copy and normalise loops multiply
// it by the element number to step through an array. End has no storage and yields 0.
uint32_t kitMemberTypeSize(KitMemberType type) {
    switch (type) {
        case KitMemberType::Int8:
        case KitMemberType::UInt8:
        case KitMemberType::NormalUInt8: return 1;
        case KitMemberType::Int16:
        case KitMemberType::UInt16:
        case KitMemberType::NormalUInt16: return 2;
        case KitMemberType::Int32:
        case KitMemberType::UInt32:
        case KitMemberType::Real32: return 4;
        case KitMemberType::End: break;
    }
    return 0;
}

// Stride of a layout. The End entry's offset doubles as the vertex size, so a layout array must
// finish with an End entry whose offset counts any trailing padding. With three Real32 at 0, four
// NormalUInt8 at 12 and End at 16, the result is 16.
uint32_t kitVertexSize(const KitDataTypeDef* type) {
    if (!type) return 0;
    while (type->type != KitMemberType::End) ++type;
    return type->offset;
}

int kitGetMeshTriangleGroupCount(const KitMesh* mesh) { return mesh ? int(mesh->triangleGroups.size()) : 0; }

const KitTriangleGroup* kitGetMeshTriangleGroups(const KitMesh* mesh) {
    // Points into the mesh's own vector, so it stays valid only while the mesh lives and that
    // vector is not resized.
    return mesh ? mesh->triangleGroups.data() : nullptr;
}

// A mesh without bindings counts as rigid too, but a null mesh does not. kitCopyMeshVertices tests
// the same threshold when it fills weights and indices, so the two must change together.
bool kitMeshIsRigid(const KitMesh* mesh) { return mesh && mesh->boneBindings.size() <= 1; }

int kitGetMeshVertexCount(const KitMesh* mesh) { return mesh ? mesh->vertexCount : 0; }

int kitGetMeshIndexCount(const KitMesh* mesh) { return mesh ? mesh->indexCount : 0; }

namespace {

enum class Source { Zero, Position, Normal, Color, TexCoord0, TexCoord1, BoneWeights, BoneIndices };

// Matching is exact and case-sensitive. An unknown or null name maps to Zero instead of failing,
// so such a member is still written, filled with zeros.
Source sourceOf(const char* name) {
    if (!name) return Source::Zero;
    static const struct {
        const char* name;
        Source source;
    } kNames[] = {
        {"Position", Source::Position},
        {"Normal", Source::Normal},
        {"DiffuseColor", Source::Color},
        {"TextureCoordinates0", Source::TexCoord0},
        {"TextureCoordinates1", Source::TexCoord1},
        {"BoneWeights", Source::BoneWeights},
        {"BoneIndices", Source::BoneIndices},
    };
    for (const auto& entry : kNames)
        if (std::strcmp(name, entry.name) == 0) return entry.source;
    return Source::Zero;
}

// With unit set, 1.0 maps to the type's maximum: 0.5 into a uint8_t becomes 127.5 and is stored as
// 128 under the default rounding mode. The limits of 8 and 16 bit types are exact in float, which
// this clamp depends on.
template <class T>
void storeInteger(uint8_t* at, float value, bool unit) {
    constexpr float lo = float(std::numeric_limits<T>::min());
    constexpr float hi = float(std::numeric_limits<T>::max());
    if (unit) value *= hi;
    // NaN becomes 0; the clamp keeps the conversion defined.
    value = std::isnan(value) ? 0.0f : std::clamp(std::nearbyint(value), lo, hi);
    const T v = static_cast<T>(value);
    // Copied bytewise because a member's offset need not be aligned for T.
    std::memcpy(at, &v, sizeof v);
}

// The Normal types scale by their maximum whatever unit says; for the plain integer types the
// caller decides. Real32 ignores unit and is written unscaled and unclamped.
void store(KitMemberType type, uint8_t* at, float value, bool unit) {
    switch (type) {
        case KitMemberType::Int8: return storeInteger<int8_t>(at, value, unit);
        case KitMemberType::UInt8: return storeInteger<uint8_t>(at, value, unit);
        case KitMemberType::NormalUInt8: return storeInteger<uint8_t>(at, value, true);
        case KitMemberType::Int16: return storeInteger<int16_t>(at, value, unit);
        case KitMemberType::UInt16: return storeInteger<uint16_t>(at, value, unit);
        case KitMemberType::NormalUInt16: return storeInteger<uint16_t>(at, value, true);
        // 32-bit integers through double: a float cannot hold their range exactly.
        case KitMemberType::Int32: {
            double v = unit ? double(value) * 2147483647.0 : double(value);
            v = std::isnan(v) ? 0.0 : std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0);
            const int32_t i = static_cast<int32_t>(v);
            std::memcpy(at, &i, 4);
            return;
        }
        case KitMemberType::UInt32: {
            double v = unit ? double(value) * 4294967295.0 : double(value);
            v = std::isnan(v) ? 0.0 : std::clamp(std::nearbyint(v), 0.0, 4294967295.0);
            const uint32_t u = static_cast<uint32_t>(v);
            std::memcpy(at, &u, 4);
            return;
        }
        case KitMemberType::Real32: std::memcpy(at, &value, 4); return;
        case KitMemberType::End: return;
    }
}

}  // namespace

// Returns the stored number without dividing by the full scale: a NormalUInt8 byte of 255 reads as
// 255, not 1. kitNormalizeVertexBoneWeights counts on this when it compares sums with fullScale.
float kitMemberValue(KitMemberType type, const void* bytes) {
    const auto* at = static_cast<const uint8_t*>(bytes);
    switch (type) {
        case KitMemberType::Int8: return float(int8_t(at[0]));
        case KitMemberType::UInt8:
        case KitMemberType::NormalUInt8: return float(at[0]);
        case KitMemberType::Int16: {
            int16_t v;
            std::memcpy(&v, at, 2);
            return float(v);
        }
        case KitMemberType::UInt16:
        case KitMemberType::NormalUInt16: {
            uint16_t v;
            std::memcpy(&v, at, 2);
            return float(v);
        }
        case KitMemberType::Int32: {
            int32_t v;
            std::memcpy(&v, at, 4);
            // Beyond 16777216 a float no longer holds each integer, so large 32-bit values come
            // back rounded.
            return float(v);
        }
        case KitMemberType::UInt32: {
            uint32_t v;
            std::memcpy(&v, at, 4);
            return float(v);
        }
        case KitMemberType::Real32: {
            float v;
            std::memcpy(&v, at, 4);
            return v;
        }
        case KitMemberType::End: break;
    }
    return 0;
}

namespace {

// The full scale of a member type: what a weight of one is stored as.
float fullScale(KitMemberType type) {
    switch (type) {
        case KitMemberType::Int8: return 127;
        case KitMemberType::UInt8:
        case KitMemberType::NormalUInt8: return 255;
        case KitMemberType::Int16: return 32767;
        case KitMemberType::UInt16:
        case KitMemberType::NormalUInt16: return 65535;
        case KitMemberType::Int32: return 2147483647.0f;
        case KitMemberType::UInt32: return 4294967295.0f;
        default: return 1;
    }
}

}  // namespace

// Works member by member, so the name lookup and element size are resolved once per member and not
// per vertex. The destination must hold vertexCount times the stride; bytes no member covers are
// left as they were. Both failure returns come before the first write.
bool kitCopyMeshVertices(const KitMesh* mesh, const KitDataTypeDef* type, void* destination) {
    if (!mesh || !mesh->file || !type || !destination) return false;
    const KitFile& file = *mesh->file;
    // The whole range of sections must be loaded, even those the layout does not ask for. A loaded
    // section may still have left its array empty, which the fallbacks below handle.
    for (int section = kKitSectionVertices; section <= kKitSectionBoneWeights; ++section)
        if (!file.sectionLoaded[section]) return false;
    const uint32_t stride = kitVertexSize(type);
    auto* out = static_cast<uint8_t*>(destination);
    static const float kWhite[4] = {1, 1, 1, 1};
    static const float kZero[4] = {0, 0, 0, 0};
    for (const KitDataTypeDef* member = type; member->type != KitMemberType::End; ++member) {
        const Source source = sourceOf(member->name);
        const uint32_t size = kitMemberTypeSize(member->type);
        const int width = std::max(member->arrayWidth, 0);
        // Only colours are scaled into plain integer members: a red of 1.0 becomes 255 in a UInt8,
        // while a bone index of 3 stays 3.
        const bool unit = source == Source::Color;
        for (int v = 0; v < mesh->vertexCount; ++v) {
            // The file's arrays are shared by its meshes, so a mesh's vertex is shifted by
            // firstVertex. With firstVertex 100, vertex 2 has g 102 and its position starts at
            // element 306.
            const size_t g = size_t(mesh->firstVertex) + size_t(v);
            uint8_t* at = out + size_t(v) * stride + member->offset;
            float values[4] = {0, 0, 0, 0};
            int available = 0;
            const float* from = kZero;
            switch (source) {
                case Source::Position:
                    // Positions have no fallback for an empty array, unlike the other file
                    // attributes here.
                    from = &file.positions[g * 3];
                    available = 3;
                    break;
                case Source::Normal:
                    from = file.normals.empty() ? kZero : &file.normals[g * 3];
                    available = 3;
                    break;
                case Source::Color:
                    // Absent colours read as opaque white, since zeros would make the mesh black
                    // and transparent.
                    from = file.colors.empty() ? kWhite : &file.colors[g * 4];
                    available = 4;
                    break;
                case Source::TexCoord0:
                    from = file.texCoords0.empty() ? kZero : &file.texCoords0[g * 2];
                    available = 2;
                    break;
                case Source::TexCoord1:
                    from = file.texCoords1.empty() ? kZero : &file.texCoords1[g * 2];
                    available = 2;
                    break;
                case Source::BoneWeights:
                    // A rigid mesh's vertices follow their one bone in full.
                    if (file.boneWeights.empty() || mesh->boneBindings.size() <= 1) {
                        values[0] = 1;
                    } else {
                        for (int k = 0; k < 4; ++k) values[k] = file.boneWeights[g * 4 + size_t(k)];
                    }
                    from = values;
                    available = 4;
                    break;
                case Source::BoneIndices:
                    // With at most one binding all four indices stay 0, which matches the full
                    // weight placed in the first slot above.
                    if (!file.boneIndices.empty() && mesh->boneBindings.size() > 1)
                        for (int k = 0; k < 4; ++k) values[k] = float(file.boneIndices[g * 4 + size_t(k)]);
                    from = values;
                    available = 4;
                    break;
                case Source::Zero: break;
            }
            for (int k = 0; k < width; ++k) {
                // Elements past what the source offers become 0, so a Position four wide gets 0,
                // not 1, in its last element. A narrower member drops the rest: a colour three
                // wide loses its alpha.
                const float value = k < available ? from[k] : 0.0f;
                store(member->type, at + size_t(k) * size, value, unit);
            }
        }
    }
    return true;
}

// Index values are copied as the file stores them; no vertex offset is added or removed.
bool kitCopyMeshIndices(const KitMesh* mesh, int bytesPerIndex, void* destination) {
    if (!mesh || !mesh->file || !destination || !mesh->file->sectionLoaded[kKitSectionIndices]) return false;
    if (bytesPerIndex != 1 && bytesPerIndex != 2 && bytesPerIndex != 4) return false;
    const uint32_t* from = mesh->file->indices.data() + mesh->firstIndex;
    auto* out = static_cast<uint8_t*>(destination);
    for (int i = 0; i < mesh->indexCount; ++i) {
        const uint32_t index = from[i];
        if (bytesPerIndex == 1) {
            out[i] = uint8_t(index);
        } else if (bytesPerIndex == 2) {
            // Narrowing keeps the low bits only, so the caller must choose a width that fits the
            // largest index: 65536 would turn into 0 here.
            const uint16_t v = uint16_t(index);
            std::memcpy(out + size_t(i) * 2, &v, 2);
        } else {
            std::memcpy(out + size_t(i) * 4, &index, 4);
        }
    }
    return true;
}

// Rewrites weights in place, in vertices already laid out as type describes, such as the output of
// kitCopyMeshVertices. Only the first bone weight member is handled; a layout without one is left
// alone.
void kitNormalizeVertexBoneWeights(int vertexCount, const KitDataTypeDef* type, void* vertices) {
    if (!type || !vertices) return;
    const KitDataTypeDef* member = type;
    while (member->type != KitMemberType::End && sourceOf(member->name) != Source::BoneWeights) ++member;
    if (member->type == KitMemberType::End || member->arrayWidth <= 0) return;
    const uint32_t stride = kitVertexSize(type);
    const uint32_t size = kitMemberTypeSize(member->type);
    const int width = std::min(member->arrayWidth, 16);
    const float one = fullScale(member->type);
    const bool integer = member->type != KitMemberType::Real32;
    for (int v = 0; v < vertexCount; ++v) {
        uint8_t* at = static_cast<uint8_t*>(vertices) + size_t(v) * stride + member->offset;
        float w[16];
        float sum = 0;
        for (int k = 0; k < width; ++k) {
            w[k] = kitMemberValue(member->type, at + size_t(k) * size);
            // Written as a negated test so that NaN is dropped along with negatives; a single NaN
            // would otherwise spoil the sum.
            if (!(w[k] > 0)) w[k] = 0;
            sum += w[k];
        }
        // Nothing usable to scale, and dividing by the sum would fail, so the first bone takes the
        // full weight.
        if (!(sum > 0)) {
            w[0] = one;
            for (int k = 1; k < width; ++k) w[k] = 0;
        } else {
            // Four UInt8 weights of 1 sum to 4, giving a scale of 63.75. Each rounds to 64, 256 in
            // total, so the first drops to 63 and the sum is 255.
            const float scale = one / sum;
            float stored = 0;
            int largest = 0;
            for (int k = 0; k < width; ++k) {
                w[k] *= scale;
                if (integer) w[k] = std::nearbyint(w[k]);
                stored += w[k];
                // The strict comparison keeps the earliest of equal weights.
                if (w[k] > w[largest]) largest = k;
            }
            // Rounding may miss the full scale by a unit; the largest weight takes it.
            if (integer) w[largest] += one - stored;
        }
        // The weights are in the member's own scale by now: stored as they are.
        const KitMemberType raw = member->type == KitMemberType::NormalUInt8    ? KitMemberType::UInt8
                                  : member->type == KitMemberType::NormalUInt16 ? KitMemberType::UInt16
                                                                                : member->type;
        // Storing through a Normal type would multiply by the full scale a second time, and 63
        // would clamp to 255.
        for (int k = 0; k < width; ++k) store(raw, at + size_t(k) * size, w[k], false);
    }
}

// Linear search in which the first of several equal names wins. boneIndex may be null for a mere
// existence test, and it is left unwritten when nothing matches.
bool kitFindBoneByName(const KitSkeleton* skeleton, const char* name, int* boneIndex) {
    if (!skeleton || !name) return false;
    for (size_t b = 0; b < skeleton->bones.size(); ++b) {
        if (skeleton->bones[b].name == name) {
            if (boneIndex) *boneIndex = int(b);
            return true;
        }
    }
    return false;
}

// The caller owns the result and releases it with kitFreeMeshBinding. Entry i belongs to the
// mesh's bone binding i and holds a bone index in the skeleton to.
KitMeshBinding* kitNewMeshBinding(const KitMesh* mesh, const KitSkeleton* from, const KitSkeleton* to) {
    if (!mesh) return nullptr;
    auto* binding = new KitMeshBinding;
    binding->boneIndices.reserve(mesh->boneBindings.size());
    for (const auto& bone : mesh->boneBindings) {
        int index = 0;
        // A name the skeleton lacks, or a null skeleton, falls back to bone 0. Skipping the entry
        // instead would shift the later ones out of step with the mesh's bindings.
        if (!kitFindBoneByName(to, bone.boneName.c_str(), &index)) index = 0;
        binding->boneIndices.push_back(index);
    }
    return binding;
}

void kitFreeMeshBinding(KitMeshBinding* binding) { delete binding; }

// The array belongs to the binding and goes away with it; its length is
// kitGetMeshBindingBoneCount.
const int32_t* kitGetMeshBindingToBoneIndices(const KitMeshBinding* binding) {
    return binding ? binding->boneIndices.data() : nullptr;
}

int kitGetMeshBindingBoneCount(const KitMeshBinding* binding) { return binding ? int(binding->boneIndices.size()) : 0; }

}  // namespace engine::anim::kit
