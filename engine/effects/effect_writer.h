#pragma once
// Writes effect documents from a plain description, through the generated message
// classes: what tests, benchmarks and the seed corpus are made from.

#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/math.h"

namespace engine::effects {

struct KeySpec {
    int frame = 0;
    std::optional<Vector3<float>> location;
    int locationMode = 0;
    std::optional<Vector3<float>> rotation;
    int rotationMode = 0;
    std::optional<Vector3<float>> scale;
    int scaleMode = 0;
    std::optional<Color<float>> color;
    int colorMode = 0;
};

// A key setting only the location.
inline KeySpec locationKey(int frame, Vector3<float> location, int mode = 0) {
    KeySpec key;
    key.frame = frame;
    key.location = location;
    key.locationMode = mode;
    return key;
}

// A key setting only the colour.
inline KeySpec colorKey(int frame, Color<float> color, int mode = 0) {
    KeySpec key;
    key.frame = frame;
    key.color = color;
    key.colorMode = mode;
    return key;
}

struct ObjectSpec {
    std::string name = "object";
    // 1: a sprite object.
    int type = 0;
    bool visible = true;
    // The sprite's image name; written for sprite objects only.
    std::string image;
    std::vector<KeySpec> keys;
    std::vector<ObjectSpec> children;
};

struct DocumentSpec {
    bool hasModel = true;
    int frameCount = 10;
    int fps = 10;
    std::vector<ObjectSpec> objects;
};

// The serialized EffectDocument.
std::string writeEffectDocument(const DocumentSpec& spec);

}  // namespace engine::effects
