#pragma once
// The kit's own objects behind the opaque pointers of animation_kit.h.

#include <memory>
#include <vector>

#include "engine/world/animation_kit/animation_kit.h"

namespace engine::anim::kit {

// The parsed document and its raw buffers (section 5), defined where it is read.
struct KitDocument;

struct KitFile {
    KitFileInfo info;
    // Vertex attributes of every mesh, one flat array each (mesh.firstVertex on).
    // Attributes no primitive has stay empty and read as their defaults.
    std::vector<float> positions;      // section 1: 3 per vertex
    std::vector<float> normals;        // section 1: 3 per vertex
    std::vector<float> colors;         // section 2: 4 per vertex
    std::vector<float> texCoords0;     // section 2: 2 per vertex
    std::vector<float> texCoords1;     // section 2: 2 per vertex
    std::vector<float> boneWeights;    // section 3: 4 per vertex
    std::vector<uint8_t> boneIndices;  // section 3: 4 per vertex, binding positions
    std::vector<uint32_t> indices;     // section 4: mesh-local indices
    std::shared_ptr<KitDocument> document;
    uint32_t vertexCount = 0;
    bool sectionLoaded[6] = {false, true, true, true, true, true};
};

struct KitMeshBinding {
    std::vector<int32_t> boneIndices;
};

struct KitModelControlBinding {
    KitModelControlBinding* next = nullptr;
    KitModelControlBinding* previous = nullptr;
    KitControl* control = nullptr;
};

// A bone a control moves, with the key each of its curves was last sampled at:
// sampling walks these instead of every bone, and most samples land in the same or
// the next key span as the one before.
struct KitChannel {
    int32_t bone = 0;
    const KitTransformTrack* track = nullptr;
    uint32_t positionKey = 0;
    uint32_t orientationKey = 0;
    uint32_t scaleKey = 0;
};

struct KitControl {
    KitModelControlBinding binding;
    KitModelInstance* instance = nullptr;
    const KitAnimation* animation = nullptr;
    // Per skeleton bone, the track that moves it, or null.
    std::vector<const KitTransformTrack*> boneTracks;
    // The same tracks in bone order, only the bones that have one.
    std::vector<KitChannel> channels;
    float startTime = 0;
    float clock = 0;
    float speed = 1;
    float weight = 1;
    int loopCount = 1;
    bool active = true;
    void* userData[kKitControlUserDataCount] = {};
};

struct KitModelInstance {
    const KitModel* model = nullptr;
    const KitSkeleton* skeleton = nullptr;
    // Sentinel of the circular control list.
    KitModelControlBinding controls;
    float clock = 0;
    // The skeleton's rest transforms side by side, copied whole before channels
    // are laid over them.
    std::vector<KitTransform> rest;
    // Scratch of the blending sampler, reused from call to call.
    std::vector<KitControl*> contributors;
    std::vector<float> contributorWeights;
    std::vector<float> contributorClocks;
    std::vector<KitTransform> blendSum;
    std::vector<KitTransform> blendSample;
};

struct KitLocalPose {
    std::vector<KitTransform> transforms;
};

struct KitWorldPose {
    int boneCount = 0;
    std::vector<float> world;
    std::vector<float> composite;
};

// Matrix helpers shared by the kit's sources.
// The inverse of an affine matrix (last column 0, 0, 0, 1); false when singular.
bool kitInvertAffine4x4(float out[16], const float m[16]);
// Translation, rotation and scale of an affine matrix without shear.
bool kitDecomposeAffine4x4(const float m[16], KitTransform& out);

}  // namespace engine::anim::kit
